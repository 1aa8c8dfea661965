// SPDX-License-Identifier: MIT
// Lock folders made read-only or full for one child process only, as a sandboxed service or a
// full disk has them: the child gets a mount namespace of its own (and a user namespace when it
// is not root, mapped to its own user, so it keeps no privilege once it runs the program), and
// the folders are changed there before the program starts. The machine's folders are not
// touched.
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lockFolders {

enum class Change {
    ReadOnly, // the folder as it is, read-only
    Full, // an empty folder with no room for one more file
    Writable, // the folder as it is, writable again inside one made read-only
};

// The exit status of a child that could not have the folders changed: the test is skipped.
constexpr int kNoNamespace = 125;

struct Folder
{
    QByteArray path; // with links resolved: the mount goes on the real folder
    Change change;
    unsigned long flags; // the folder's own mount's, kept: a user namespace may not drop them
};

// The folder as the child will have it; nullopt when it does not exist.
inline std::optional<Folder> folder(const QString &path, Change change)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    struct statvfs fs = {};
    if (real.isEmpty() || ::statvfs(QFile::encodeName(real).constData(), &fs) != 0)
        return std::nullopt;
    unsigned long flags = 0;
    for (const auto &[from, to] :
        {std::pair {ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC},
            {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}})
        if (fs.f_flag & from)
            flags |= to;
    return Folder {QFile::encodeName(real), change, flags};
}

namespace detail {

inline bool writeFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.constData(), text.size()) == text.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

} // namespace detail

// For QProcess's child modifier: changes `folders` in the child, or ends it with kNoNamespace.
inline std::function<void()> inChild(const QList<Folder> &folders)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Made here: the child only makes system calls.
    const QByteArray uidMap = QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1";
    const QByteArray gidMap = QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1";
    return [=] {
        const bool root = ::geteuid() == 0;
        if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(kNoNamespace);
        if (!root
            && !(detail::writeFile("/proc/self/setgroups", "deny")
                && detail::writeFile("/proc/self/uid_map", uidMap)
                && detail::writeFile("/proc/self/gid_map", gidMap)))
            ::_exit(kNoNamespace);
        // Nothing done here may reach the machine's own mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoNamespace);
        for (const Folder &each : folders) {
            const char *path = each.path.constData();
            const unsigned long readOnly = each.change == Change::ReadOnly ? MS_RDONLY : 0;
            const bool changed = each.change == Change::Full
                ? ::mount("tmpfs", path, "tmpfs", each.flags, "nr_inodes=1,mode=1777") == 0
                : ::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0
                    && ::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | readOnly | each.flags,
                           nullptr)
                        == 0;
            if (!changed)
                ::_exit(kNoNamespace);
        }
    };
}

} // namespace lockFolders
