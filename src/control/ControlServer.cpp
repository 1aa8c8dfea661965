// SPDX-License-Identifier: MIT
#include "control/ControlServer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ControlServer", text);
}

QString lastError()
{
    return qt_error_string(errno);
}

// Whoever may write to the lamp's port (its group) may steer the player; nobody else.
constexpr mode_t kSocketMode = 0660;
constexpr int kBacklog = 8;
// How much of a client's input is read at once.
constexpr qint64 kReadChunk = ControlServer::kLongestLine + 1;
// Accepting rests this long when the process has no descriptor left for a client.
constexpr std::chrono::milliseconds kAcceptPause {200};

std::optional<sockaddr_un> address(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), path.size());
    return address;
}

// What lies at path now, for a socket to be made there.
enum class Found { Nothing, Stale, Listening, Other };
Found probe(const QByteArray &path, QString &why)
{
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0) {
        if (errno == ENOENT)
            return Found::Nothing;
        why = lastError();
        return Found::Other;
    }
    if (!S_ISSOCK(info.st_mode)) {
        why = tr("it is not a socket");
        return Found::Other;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        why = lastError();
        return Found::Other;
    }
    const sockaddr_un to = *address(path);
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    const int error = errno;
    ::close(probe);
    if (connected == 0 || error == EAGAIN)
        return Found::Listening; // EAGAIN: its backlog is full, but it listens
    if (error == ECONNREFUSED)
        return Found::Stale;
    why = qt_error_string(error);
    return Found::Other;
}

// The peer has closed its end, and nothing it sent is left unread. The event loop tells that on
// a later turn; by then a newcomer may have been turned away from the slot it left.
bool hasLeft(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

// The connection is read with recvmsg(), which alone takes the descriptors a client hands over
// with its line; a buffered socket class would read them away and the kernel close them.
struct ControlServer::Client : QObject
{
    Client(int fd, QObject *parent)
        : QObject(parent)
        , fd(fd)
        , readable(fd, QSocketNotifier::Read, this)
        , writable(fd, QSocketNotifier::Write, this)
    {
        writable.setEnabled(false);
    }
    ~Client() override { ::close(fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const int fd;
    QSocketNotifier readable;
    QSocketNotifier writable; // on while `output` waits
    QByteArray output; // to be written, from `written` on
    qsizetype written = 0;
    // The player's own user, or root: it may name files for the player to open. Anyone else
    // hands them over open, with its own rights.
    bool ownUser = false;
    // Handed over and not yet taken by a play, in the order they came.
    std::vector<std::shared_ptr<const platform::OpenFile>> openFiles;
    QByteArray input; // read and not yet served, from `served` on
    qsizetype served = 0;
    bool statusEvents = false;
    bool frameEvents = false;
    bool closing = false; // told its last line: nothing more is read or sent
    bool waiting = false; // has sent what is not served yet
    QString who; // the peer's process and user, for the log
};

ControlServer::ControlServer(Handler handler, QObject *parent)
    : QObject(parent), handler(std::move(handler))
{
    acceptAgain.setSingleShot(true);
    acceptAgain.setInterval(kAcceptPause);
    connect(&acceptAgain, &QTimer::timeout, this, [this] {
        if (incoming)
            incoming->setEnabled(true);
    });
    // A timer of no time, not a queued call: the event loop takes the descriptors that are
    // ready (a frame timer due among them) before its timers, and queued calls before both.
    serving.setSingleShot(true);
    serving.setInterval(0);
    connect(&serving, &QTimer::timeout, this, &ControlServer::serveTurn);
    frameEvents.setSingleShot(true);
    frameEvents.setInterval(kFrameEventInterval);
    connect(&frameEvents, &QTimer::timeout, this, &ControlServer::sendFrame);
    for (Held &kind : held) {
        kind.interval.setSingleShot(true);
        kind.interval.setInterval(kNoticeInterval);
        connect(&kind.interval, &QTimer::timeout, this, [this, &kind] { tellHeld(kind); });
    }
}

void ControlServer::tell(Notice kind, const QString &message)
{
    Held &same = held[size_t(kind)];
    if (same.interval.isActive()) {
        ++same.count;
        same.last = message;
        return;
    }
    emit notice(message);
    same.interval.start();
}

void ControlServer::tellHeld(Held &same)
{
    // Quiet for a whole interval: the next one is told at once.
    if (same.count == 0)
        return;
    emit notice(tr("%1 (%n more like it in %2 s)", nullptr, same.count)
                    .arg(same.last, QString::number(kNoticeInterval.count())));
    same.count = 0;
    same.last.clear();
    same.interval.start();
}

ControlServer::~ControlServer()
{
    closeListener();
}

void ControlServer::closeListener()
{
    incoming.reset();
    if (listener < 0)
        return;
    ::close(listener);
    listener = -1;
    // Another player may have replaced a file it took for stale: only ours goes.
    const QByteArray path = socketPath.toLocal8Bit();
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) == 0 && info.st_dev == socketDevice
        && info.st_ino == socketInode)
        ::unlink(path.constData());
}

QString ControlServer::listen(const QString &path, const QString &group)
{
    const QString cannot = tr("cannot listen on %1: %2").arg(path);
    const QByteArray target = QFile::encodeName(path);
    if (path.isEmpty())
        return tr("the control socket needs a path");
    if (!address(target))
        return cannot.arg(tr("the path is too long for a socket"));

    gid_t gid = ::getegid();
    if (!group.isEmpty()) {
        std::array<char, 16384> buffer {};
        struct group entry
        {
        };
        struct group *found = nullptr;
        const int failed = ::getgrnam_r(
            group.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found);
        if (failed != 0 || !found)
            return tr("no group named %1 for the control socket").arg(group);
        gid = found->gr_gid;
    }

    QString why;
    const Found found = probe(target, why);
    if (found == Found::Listening)
        return cannot.arg(tr("another player listens on it (--control PATH gives this one "
                             "another, --no-control none)"));
    if (found == Found::Other)
        return cannot.arg(why + tr("; it is left as it is"));

    // The socket is bound in a folder only this user can enter, given its mode and group there,
    // and only then put in place: nobody can connect before it is as it should be.
    const QString folderName = QFileInfo(path).absolutePath() + "/.lamp-play-XXXXXX";
    QByteArray folder = QFile::encodeName(folderName);
    if (!::mkdtemp(folder.data()))
        return cannot.arg(lastError());
    const QByteArray bound = folder + "/socket";
    const std::optional<sockaddr_un> at = address(bound);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const auto fail = [&](const QString &reason) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(bound.constData());
        ::rmdir(folder.constData());
        return cannot.arg(reason);
    };
    if (!at)
        return fail(tr("the folder's path is too long for a socket"));
    if (fd < 0)
        return fail(lastError());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&*at), sizeof *at) != 0)
        return fail(lastError());
    if (::chmod(bound.constData(), kSocketMode) != 0)
        return fail(lastError());
    if (::chown(bound.constData(), uid_t(-1), gid) != 0)
        return fail(tr("cannot give it the group %1: %2")
                        .arg(group.isEmpty() ? QString::number(gid) : group, lastError()));
    if (::listen(fd, kBacklog) != 0)
        return fail(lastError());
    // Where nothing was, link() fails rather than replace a socket another player has just
    // made; a stale one is replaced in one step, with no moment without a socket.
    if (found == Found::Nothing) {
        if (::link(bound.constData(), target.constData()) != 0)
            return fail(errno == EEXIST ? tr("another player has just made it") : lastError());
        ::unlink(bound.constData());
    } else if (::rename(bound.constData(), target.constData()) != 0) {
        return fail(lastError());
    }
    ::rmdir(folder.constData());

    struct stat info
    {
    };
    ::lstat(target.constData(), &info);
    socketDevice = info.st_dev;
    socketInode = info.st_ino;
    socketPath = path;
    listener = fd;
    incoming.emplace(listener, QSocketNotifier::Read);
    connect(&*incoming, &QSocketNotifier::activated, this, &ControlServer::accept);
    return {};
}

void ControlServer::accept()
{
    // A burst of connections is taken a few at a time, the rest on the next turn.
    for (int n = 0; n <= kMostClients; ++n) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued: it is taken when a descriptor is free again.
                incoming->setEnabled(false);
                acceptAgain.start();
                tell(Notice::NoDescriptor,
                    tr("control: cannot take a client now: %1").arg(lastError()));
            }
            return;
        }
        ucred peer {};
        socklen_t size = sizeof peer;
        const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        auto *client = new Client(fd, this);
        client->who = known ? tr("pid %1 (uid %2)").arg(peer.pid).arg(peer.uid) : tr("unknown");
        // A peer whose user is not known is anyone's.
        client->ownUser = known && (peer.uid == ::geteuid() || peer.uid == 0);
        // The socket is watched again once what it holds is served: until then it would tell
        // the same data again on every turn.
        connect(&client->readable, &QSocketNotifier::activated, client, [this, client] {
            client->readable.setEnabled(false);
            client->waiting = true;
            serveSoon();
        });
        connect(&client->writable, &QSocketNotifier::activated, client,
            [this, client] { flush(client); });
        const auto countLive = [this] {
            return std::count_if(clients.begin(), clients.end(),
                [](const Client *other) { return !other->closing; });
        };
        auto live = countLive();
        if (live >= kMostClients) {
            for (Client *other : std::vector(clients))
                if (!other->closing && hasLeft(other->fd))
                    forget(other);
            live = countLive();
        }
        clients.push_back(client);
        if (live >= kMostClients) {
            tell(Notice::TooMany,
                tr("control: client %1 refused: %2 clients already")
                    .arg(client->who)
                    .arg(kMostClients));
            sendAndClose(client,
                control::errorReply(QJsonValue::Undefined,
                    tr("%1 clients already; try again later").arg(kMostClients)));
        }
    }
}

void ControlServer::serveSoon()
{
    if (!serving.isActive())
        serving.start();
}

void ControlServer::serveTurn()
{
    const auto ends = std::chrono::steady_clock::now() + kServeBudget;
    // A client forgotten on the way is deleted by the event loop, after this turn.
    const std::vector<Client *> now = clients;
    for (size_t k = 0; k < now.size(); ++k) {
        Client *client = now[(nextServed + k) % now.size()];
        if (!client->waiting || client->closing)
            continue;
        client->waiting = serve(client, ends);
        if (client->waiting) {
            // The next turn begins with the next client: one that floods keeps none waiting.
            nextServed = (nextServed + k + 1) % now.size();
            break;
        }
    }
    if (std::any_of(clients.begin(), clients.end(),
            [](const Client *client) { return client->waiting && !client->closing; }))
        serveSoon();
}

bool ControlServer::serve(Client *client, std::chrono::steady_clock::time_point ends)
{
    while (!client->closing) {
        QByteArray &input = client->input;
        const qsizetype end = input.indexOf(control::kLineEnd, client->served);
        const qsizetype length = (end < 0 ? input.size() : end) - client->served;
        if (length > kLongestLine) {
            tell(Notice::LongLine,
                tr("control: client %1 closed: a line over %2 bytes")
                    .arg(client->who)
                    .arg(kLongestLine));
            sendAndClose(client,
                control::errorReply(
                    QJsonValue::Undefined, tr("a line over %1 bytes; closing").arg(kLongestLine)));
            return false;
        }
        if (end < 0) {
            // Only the rest of a line is left: it moves to the front, and more is read. Once
            // the socket has nothing more, it is watched again.
            input.remove(0, client->served);
            client->served = 0;
            if (!receive(client)) {
                if (!client->closing)
                    client->readable.setEnabled(true);
                return false;
            }
            continue;
        }
        const QByteArrayView line(input.constData() + client->served, length);
        client->served = end + 1;
        if (!line.trimmed().isEmpty()) {
            answer(client, line);
            if (std::chrono::steady_clock::now() >= ends)
                return true;
        }
    }
    return false;
}

void ControlServer::answer(Client *client, QByteArrayView line)
{
    auto parsed = control::parseRequest(line);
    if (const control::Refusal *refusal = std::get_if<control::Refusal>(&parsed)) {
        send(client, control::errorReply(refusal->id, refusal->error));
        return;
    }
    control::Request &request = std::get<control::Request>(parsed);
    if (request.command == control::Command::Play) {
        // The same answer whether the files named exist or not: nothing is looked up for it. A
        // pattern's name is not a path: it picks one of the files the player's own folder offers
        // every remote (as MQTT's effects), which any client of the socket may play.
        if (!request.opened && request.pattern.isEmpty() && !client->ownUser) {
            send(client,
                control::errorReply(request.id,
                    tr("lamp-play runs as another user, and opens no file for you: hand the "
                       "files over open, as lamp-ctl play does")));
            return;
        }
        if (request.opened) {
            const auto count = size_t(request.files.size());
            if (client->openFiles.size() < count) {
                const QString why = tr("%1 open files named, %2 handed over with the request")
                                        .arg(count)
                                        .arg(client->openFiles.size());
                client->openFiles.clear(); // they were not this request's
                send(client, control::errorReply(request.id, why));
                return;
            }
            const auto taken = client->openFiles.begin() + std::ptrdiff_t(count);
            request.openFiles.assign(client->openFiles.begin(), taken);
            client->openFiles.erase(client->openFiles.begin(), taken);
        }
    }
    if (request.command == control::Command::Subscribe) {
        client->statusEvents = true;
        client->frameEvents = request.frames;
    }
    handler(request, [this, to = QPointer<Client>(client)](const QByteArray &reply) {
        if (to)
            send(to, reply);
    });
}

bool ControlServer::receive(Client *client)
{
    // Room for one more than a request may carry: a client that hands over more is dropped,
    // not served with some of them gone.
    constexpr size_t kRoom = CMSG_SPACE(sizeof(int) * (control::kMostOpenFiles + 1));
    alignas(cmsghdr) std::array<char, kRoom> control {};
    const qsizetype at = client->input.size();
    client->input.resize(at + kReadChunk);
    iovec data {client->input.data() + at, size_t(kReadChunk)};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t n = -1;
    do
        n = ::recvmsg(client->fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    const int error = errno;
    client->input.resize(at + std::max<ssize_t>(n, 0));
    // Every descriptor that came is owned at once, so that every way out closes it.
    qsizetype handed = 0;
    if (n >= 0)
        for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                client->openFiles.push_back(std::make_shared<const platform::OpenFile>(fd));
                ++handed;
            }
        }
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
        return false;
    if (n <= 0) {
        forget(client);
        return false;
    }
    if ((message.msg_flags & MSG_CTRUNC)
        || client->openFiles.size() > size_t(control::kMostOpenFiles)) {
        drop(client,
            tr("more than %1 open files handed over (%2 now)")
                .arg(control::kMostOpenFiles)
                .arg(handed));
        return false;
    }
    return true;
}

void ControlServer::send(Client *client, const QByteArray &line)
{
    if (client->closing)
        return;
    client->output += line;
    if (client->output.size() - client->written > kMostWaiting) {
        drop(client, tr("%1 bytes wait for it").arg(client->output.size() - client->written));
        return;
    }
    flush(client);
}

void ControlServer::flush(Client *client)
{
    while (client->written < client->output.size()) {
        // MSG_NOSIGNAL: a client gone while it is written to is forgotten, not a reason to die.
        const ssize_t n = ::send(client->fd, client->output.constData() + client->written,
            size_t(client->output.size() - client->written), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            client->writable.setEnabled(true);
            return;
        }
        if (n < 0) {
            forget(client);
            return;
        }
        client->written += n;
    }
    client->output.clear();
    client->written = 0;
    client->writable.setEnabled(false);
    if (client->closing) // its last line is out
        forget(client);
}

void ControlServer::sendAndClose(Client *client, const QByteArray &line)
{
    client->closing = true;
    client->readable.setEnabled(false);
    client->output += line;
    flush(client);
}

void ControlServer::drop(Client *client, const QString &why)
{
    tell(Notice::Backlog, tr("control: client %1 dropped: %2").arg(client->who, why));
    forget(client);
}

void ControlServer::forget(Client *client)
{
    const auto at = std::find(clients.begin(), clients.end(), client);
    if (at == clients.end())
        return;
    clients.erase(at);
    client->closing = true;
    client->readable.setEnabled(false);
    client->writable.setEnabled(false);
    client->openFiles.clear();
    client->deleteLater();
}

void ControlServer::sendStatus(const QByteArray &line)
{
    // A client dropped on the way leaves the list: the copy is walked.
    for (Client *client : std::vector(clients))
        if (client->statusEvents)
            send(client, line);
}

bool ControlServer::hasSubscribers() const
{
    return std::any_of(
        clients.begin(), clients.end(), [](const Client *client) { return client->statusEvents; });
}

void ControlServer::showFrame(qint64 n, const pattern::FrameBytes &output)
{
    frameShown = n;
    frameOutput = output;
    frameNew = true;
    if (!frameEvents.isActive()
        && std::any_of(clients.begin(), clients.end(),
            [](const Client *client) { return client->frameEvents && !client->closing; }))
        frameEvents.start();
}

void ControlServer::sendFrame()
{
    if (!std::exchange(frameNew, false))
        return;
    const QByteArray line = control::frameEvent(frameShown, frameOutput);
    for (Client *client : std::vector(clients))
        if (client->frameEvents)
            send(client, line);
}
