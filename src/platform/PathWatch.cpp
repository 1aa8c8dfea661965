// SPDX-License-Identifier: MIT
#include "platform/PathWatch.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

// The kernel gives up on a path after as many links (ELOOP); so does the walk.
constexpr int kMaxLinks = 40;

// In a folder on the way: its entries made, removed, renamed or changed in mode, and the folder
// itself going.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// On the file: its content written, its mode changed, and the file going.
constexpr uint32_t kFileEvents
    = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
constexpr uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE;

// Every folder entry that decides what a path names, from the root on, and the regular file it
// names in the end, if any.
struct Way
{
    QList<std::pair<QByteArray, QByteArray>> entries; // folder, name in it
    QByteArray file;
};

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray &folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

// Follows path one name at a time, as the kernel does, links included: the folders met are
// real folders, so each watch is on what the path goes through now.
Way walk(const QByteArray &path)
{
    Way way;
    QByteArrayList todo = path.split('/');
    QByteArray at = "/";
    int links = 0;
    while (!todo.isEmpty()) {
        const QByteArray name = todo.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            at = parentOf(at);
            continue;
        }
        way.entries.append({at, name});
        const QByteArray next = joined(at, name);
        struct stat st = {};
        if (::lstat(next.constData(), &st) != 0)
            return way; // missing: the folder's watch tells when it comes
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.constData(), target, sizeof target);
            if (length <= 0 || ++links > kMaxLinks)
                return way;
            const QByteArray to(target, length);
            if (to.startsWith('/'))
                at = "/";
            todo = to.split('/') + todo;
        } else if (S_ISDIR(st.st_mode)) {
            at = next;
        } else {
            // Only a regular file is read; a device or a FIFO written to by others is not
            // followed, it would wake the watch for nothing.
            if (todo.isEmpty() && S_ISREG(st.st_mode))
                way.file = next;
            return way;
        }
    }
    return way;
}

QString explain(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("the system's limit of file watches is reached "
                              "(fs.inotify.max_user_watches)");
    case EMFILE:
        // The kernel says the same for either limit.
        return QStringLiteral("too many open files, or the system's limit of file watchers is "
                              "reached (fs.inotify.max_user_instances)");
    default:
        return qt_error_string(error);
    }
}

} // namespace

PathWatch::PathWatch(const QString &path, std::chrono::milliseconds settleTime, QObject *parent)
    : QObject(parent)
    , path(QFile::encodeName(QDir::current().absoluteFilePath(path)))
    , settle(this)
    , recheck(this)
{
    settle.setSingleShot(true);
    settle.setInterval(settleTime);
    connect(&settle, &QTimer::timeout, this, &PathWatch::check);
    recheck.setInterval(kRecheck);
    connect(&recheck, &QTimer::timeout, this, [this] {
        // A burst of writes being waited out is not read half-way.
        if (!settle.isActive())
            check();
    });
}

void PathWatch::start()
{
    told = identify(path);
    recheck.start();
    inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
        setProblem(explain(errno));
        return;
    }
    events = std::make_unique<QSocketNotifier>(inotify, QSocketNotifier::Read);
    connect(events.get(), &QSocketNotifier::activated, this, &PathWatch::readEvents);
    arm();
}

PathWatch::~PathWatch()
{
    events.reset();
    if (inotify >= 0)
        ::close(inotify);
}

PathWatch::Identity PathWatch::identify(const QByteArray &path)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return Identity {errno};
    return Identity {0, st.st_dev, st.st_ino, st.st_size,
        qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_uid, st.st_gid,
        st.st_mode};
}

void PathWatch::arm()
{
    if (inotify < 0)
        return;
    const Way way = walk(path);
    QHash<int, Watched> armed;
    QString missed;
    const auto add = [&](const QByteArray &at, uint32_t mask) {
        const int wd = ::inotify_add_watch(inotify, at.constData(), mask);
        // A folder or file gone since the walk was a change, which the watch of the folder
        // above it tells.
        if (wd < 0 && errno != ENOENT && errno != ENOTDIR && missed.isEmpty())
            missed = QStringLiteral("%1: %2").arg(QFile::decodeName(at), explain(errno));
        return wd;
    };
    for (const auto &[folder, name] : way.entries) {
        if (const int wd = add(folder, kFolderEvents); wd >= 0)
            armed[wd].names.insert(name);
    }
    if (!way.file.isEmpty()) {
        if (const int wd = add(way.file, kFileEvents); wd >= 0)
            armed[wd].file = true;
    }
    // What is no longer on the way is let go; what still is kept its descriptor.
    for (auto it = watches.cbegin(); it != watches.cend(); ++it) {
        if (!armed.contains(it.key()))
            ::inotify_rm_watch(inotify, it.key());
    }
    watches = std::move(armed);
    setProblem(missed);
}

void PathWatch::readEvents()
{
    bool moved = false;
    bool touched = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: anything may have happened.
                moved = true;
                written = true;
                continue;
            }
            const auto watched = watches.constFind(event->wd);
            if (watched == watches.cend())
                continue; // one let go, telling of its end
            if (watched->file) {
                const bool content = event->mask & kContentEvents;
                written = written || content;
                touched = true;
                moved = moved || !content;
            } else if (event->len == 0 || watched->names.contains(QByteArray(event->name))) {
                // An entry on the way, or the folder itself.
                moved = true;
            }
        }
    }
    // Re-armed at once, so that whatever follows on the new way is told too.
    if (moved)
        arm();
    if (moved || touched)
        settle.start();
}

void PathWatch::check()
{
    // Also finds what came between an event and the watch it led to, such as a file made in a
    // folder that was just made.
    arm();
    const Identity now = identify(path);
    if (!std::exchange(written, false) && now == told)
        return;
    told = now;
    emit changed();
}

void PathWatch::setProblem(const QString &why)
{
    const QString before = std::exchange(problem, why);
    if (!why.isEmpty() && before.isEmpty())
        emit cannotWatch(why);
    else if (why.isEmpty() && !before.isEmpty())
        emit watchingAgain();
}
