// SPDX-License-Identifier: MIT
// POSIX side of the file system layer.
#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Room read beyond a file's length, so that its end is seen without growing the buffer.
constexpr qsizetype kReadAhead = 4096;

} // namespace

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    constexpr qint64 kNsPerSecond = 1'000'000'000;
    return FileStamp {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

FileTest testNormalFile(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // ENOENT and ENOTDIR mean the path names nothing; anything else (EACCES, ELOOP, ...)
        // means we could not find out.
        return (errno == ENOENT || errno == ENOTDIR) ? FileTest::Missing : FileTest::Failed;
    }
    if (!S_ISREG(st.st_mode) || QFileInfo(path).fileName().startsWith(u'.'))
        return FileTest::Missing;
    return FileTest::Normal;
}

namespace {

std::optional<QByteArray> failed(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// The whole content of the open file fd, up to `limit`; from offset 0 with `fromStart`, else
// from its offset.
std::optional<QByteArray> readOpen(int fd, bool fromStart, const ReadLimit &limit, QString *why)
{
    const auto fail = [why](const QString &reason) { return failed(why, reason); };
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return fail(qt_error_string(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    if (st.st_size > limit.bytes)
        return fail(QStringLiteral("larger than the largest %1 (%2 MB)")
                        .arg(limit.name)
                        .arg(limit.bytes >> 20));
    // The length is where reading starts, not where it ends: files under /proc say 0 whatever
    // they hold (some, as /proc/self/pagemap, go on for gigabytes), and a file may grow while it
    // is read. So the buffer grows with what is read, up to the limit and one step of read-ahead
    // past it, which tells a file that goes on from one that ends there. The length comes from
    // outside too: a file larger than memory can hold is unreadable, not a crash in the middle of
    // the Load File command.
    const qsizetype ceiling = limit.bytes + kReadAhead;
    QByteArray bytes;
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            try {
                bytes.resize(
                    got == 0 ? qsizetype(st.st_size) + kReadAhead : std::min(2 * got, ceiling));
            } catch (const std::bad_alloc &) {
                return fail(QStringLiteral("too large to hold in memory"));
            }
        }
        const size_t room = size_t(bytes.size() - got);
        const ssize_t n = fromStart ? ::pread(fd, bytes.data() + got, room, off_t(got))
                                    : ::read(fd, bytes.data() + got, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) // a file whose reader waits for more, as a log's
            return fail(QStringLiteral("it has nothing to read yet"));
        if (n < 0)
            return fail(qt_error_string(errno));
        if (n == 0)
            break;
        got += n;
        if (got > limit.bytes)
            return fail(QStringLiteral("did not end within the largest %1 (%2 MB): it "
                                       "may have no end, as some files under /proc")
                            .arg(limit.name)
                            .arg(limit.bytes >> 20));
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace

std::optional<QByteArray> readWholeFile(const QString &path, const ReadLimit &limit, QString *why)
{
    // O_NONBLOCK so that a FIFO swapped in after the existence test cannot hang the window; it is
    // refused by the fstat in readOpen anyway.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(why, qt_error_string(errno));
    std::optional<QByteArray> content = readOpen(fd, false, limit, why);
    ::close(fd);
    return content;
}

OpenFile::~OpenFile()
{
    if (fd >= 0)
        ::close(fd);
}

std::optional<QByteArray> readWholeFile(const OpenFile &file, const ReadLimit &limit, QString *why)
{
    return readOpen(file.descriptor(), true, limit, why);
}

} // namespace platform
