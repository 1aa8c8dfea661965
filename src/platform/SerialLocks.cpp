// SPDX-License-Identifier: MIT
#include "platform/SerialLocks.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SerialLocks", text);
}

// Qt Serial Port's folders for lock files, in the order it tries them (its Unix back end, Qt 6).
QStringList lockFolders()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

// The lock file's name for `device`, as Qt Serial Port derives it: a name that is no path
// means /dev/NAME, and /dev/ is left out of the lock's name.
QString lockFileName(const QString &device)
{
    const QString devices = QStringLiteral("/dev/");
    QString location = device;
    if (!location.startsWith(u'/') && !location.startsWith(u"./") && !location.startsWith(u"../"))
        location.prepend(devices);
    if (location.startsWith(devices))
        location.remove(0, devices.size());
    return QStringLiteral("LCK..") + location.replace(u'/', u'_');
}

// A lock folder is read for other names of a device up to this many lock files, and each name
// is tried as up to this many paths: a folder anyone may write must not make an open slow.
constexpr int kMostLockFiles = 256;
constexpr int kMostPathTries = 64;

// Whether `encoded` (a lock file's name after "LCK..") names a path under `folder` that leads
// to the character device `number`. Each '_' in it stands for a '/' or for itself, so the
// paths it may stand for are walked a folder at a time; `tries` bounds the paths looked at.
bool leadsTo(const QByteArray &folder, QByteArrayView encoded, dev_t number, int &tries)
{
    for (qsizetype cut = 1; cut <= encoded.size(); ++cut) {
        if (cut < encoded.size() && encoded[cut] != '_')
            continue;
        if (tries-- <= 0)
            return false;
        const QByteArray path = QByteArray(folder).append(encoded.first(cut));
        struct stat node = {};
        if (::stat(path.constData(), &node) != 0)
            continue;
        if (cut == encoded.size())
            return S_ISCHR(node.st_mode) && node.st_rdev == number;
        if (S_ISDIR(node.st_mode)
            && leadsTo(QByteArray(path).append('/'), encoded.sliced(cut + 1), number, tries))
            return true;
    }
    return false;
}

bool isRunning(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The name of the program a process runs, as Qt's lock files record it (the executable's file
// name); empty when it cannot be seen.
QString executableName(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

// The short name a process goes by, for messages.
QString shownName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
        if (!name.isEmpty())
            return name;
    }
    return tr("another program");
}

} // namespace

QString serialLockFile(const QString &device)
{
    const QString name = lockFileName(device);
    for (const QString &folder : lockFolders()) {
        const QFileInfo info(folder);
        QString path = folder + u'/' + name;
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

std::optional<LockHolder> lockFileHolder(const QString &lockFile)
{
    QFile file(lockFile);
    if (lockFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A lock file is a line or a few; anything longer is no lock file.
    constexpr qint64 kLongestLock = 4096;
    constexpr qsizetype kBootLine = 4; // Qt's: number, program, host, machine, boot
    const QByteArray bytes = file.read(kLongestLock);

    // Qt reads its own lines, and a number alone on its line (program and host then empty);
    // four bytes that make no line are the number in binary.
    qint64 pid = 0;
    QString host;
    QString program;
    if (!QLockFile(lockFile).getLockInfo(&pid, &host, &program)
        && bytes.size() == qsizetype(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, bytes.constData(), sizeof binary);
        pid = binary;
    }
    if (pid <= 0)
        return std::nullopt;

    // A number from another machine (a lock folder shared over the network) cannot be checked
    // here: it is taken to be alive.
    if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
        const QString who = program.isEmpty() ? tr("another program") : program;
        return LockHolder {pid, tr("%1 on %2").arg(who, host), lockFile};
    }
    // Qt's form ends with the boot's id: a lock from before a reboot names a process that
    // ended with it, whatever runs under its number now.
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() > kBootLine && !lines[kBootLine].isEmpty()
        && lines[kBootLine] != QSysInfo::bootUniqueId())
        return std::nullopt;
    if (!isRunning(pid))
        return std::nullopt;
    // Qt's own rule: a number that now runs another program than the one recorded has been
    // given to a new process, and the lock's owner has ended.
    const QString running = executableName(pid);
    if (!program.isEmpty() && !running.isEmpty() && running != QFileInfo(program).fileName())
        return std::nullopt;
    return LockHolder {pid, shownName(pid), lockFile};
}

std::optional<LockHolder> lockFileHolder(dev_t number)
{
    // Other programs name the device as they were given it: a link's lock says nothing of the
    // node's, nor the node's of a link's, so every lock file is asked where its name leads.
    const QString prefix = QStringLiteral("LCK..");
    QStringList seen;
    for (const QString &folder : lockFolders()) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen += real;
        QDirIterator files(folder, {prefix + u'*'}, QDir::Files | QDir::Hidden);
        for (int n = 0; n < kMostLockFiles && files.hasNext(); ++n) {
            const QString file = files.next();
            // As lockFileName() has it: a name that is no path is one in /dev.
            QByteArray encoded = QFile::encodeName(files.fileName().mid(prefix.size()));
            const bool absolute = encoded.startsWith('_');
            if (absolute)
                encoded.remove(0, 1);
            int tries = kMostPathTries;
            if (!leadsTo(absolute ? "/" : "/dev/", encoded, number, tries))
                continue;
            if (auto holder = lockFileHolder(file))
                return holder;
        }
    }
    return std::nullopt;
}

std::optional<LockHolder> deviceLockHolder(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return deviceLockHolder(st.st_dev, st.st_ino);
}

std::optional<LockHolder> deviceLockHolder(dev_t folderDevice, ino_t node)
{
    // One lock a line: "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF", the node as the file
    // system's major and minor numbers (hexadecimal) and the inode; waiters are marked "->".
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = QByteArray::number(major(folderDevice), 16).rightJustified(2, '0')
        + ':' + QByteArray::number(minor(folderDevice), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(node));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != wanted)
            continue;
        const qint64 pid = fields[4].toLongLong();
        if (pid > 0)
            return LockHolder {pid, shownName(pid), {}};
        return LockHolder {0, tr("another program"), {}};
    }
    return std::nullopt;
}

QString whyNoLockFile(const QString &device)
{
    const QString name = lockFileName(device);
    const QStringList folders = lockFolders();
    const QString lockFile = serialLockFile(device);
    const QString folder = lockFile.isEmpty() ? QStringLiteral("/") : QFileInfo(lockFile).path();

    long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    const qsizetype length = QFile::encodeName(name).size();
    if (length > longest)
        return tr("its path is too long for a lock file: the lock file's name would have %1 "
                  "characters, and a name may have %2")
            .arg(length)
            .arg(longest);

    if (lockFile.isEmpty()) {
        QStringList refused;
        for (const QString &each : folders) {
            const QByteArray path = QFile::encodeName(each);
            if (!each.isEmpty() && QFileInfo::exists(each) && ::access(path.constData(), W_OK) != 0)
                refused += tr("%1 %2").arg(
                    each, errno == EROFS ? tr("is read-only") : tr("cannot be written"));
        }
        refused.removeDuplicates();
        return tr("no folder for its lock file can be written (%1); a service needs one of them "
                  "writable, such as ReadWritePaths=/run/lock in its unit")
            .arg(refused.join(u", "));
    }

    // A file of the lock's size, made and removed as Qt makes its lock file, tells what stopped
    // it. It has a name of its own: no other program may take it for the device's lock.
    const QByteArray probe = QFile::encodeName(
        folder + QStringLiteral("/LCK..lamp-probe.%1").arg(QCoreApplication::applicationPid()));
    const int fd = ::open(
        probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        constexpr std::size_t kLockSize = 256; // Qt's five lines, with room to spare
        const char content[kLockSize] = {};
        if (::write(fd, content, kLockSize) != ssize_t(kLockSize))
            error = errno;
        ::close(fd);
        ::unlink(probe.constData());
    }
    switch (error) {
    case 0:
        return {};
    case EMFILE: {
        rlimit files = {};
        ::getrlimit(RLIMIT_NOFILE, &files);
        return tr("no file descriptor is left: a program may have %1 files open (ulimit -n)")
            .arg(files.rlim_cur);
    }
    case ENFILE:
        return tr("the system has as many files open as it can");
    case ENOSPC:
    case EDQUOT:
        return tr("the lock folder %1 is full").arg(folder);
    case EROFS:
        return tr("the lock folder %1 is read-only").arg(folder);
    default:
        return tr("cannot make a lock file in %1: %2").arg(folder, qt_error_string(error));
    }
}

} // namespace platform
