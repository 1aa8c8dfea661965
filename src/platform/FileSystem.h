// SPDX-License-Identifier: MIT
// The two questions the pattern loader asks the file system: is there a normal file here, and
// what does it hold.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

enum class FileTest {
    Normal, // a regular, visible file
    Missing, // nothing there, or something that is not a normal file
    Failed, // the test itself could not be carried out
};

// A normal file is a regular file (links followed) whose name does not start with "." (hidden).
// Directories, devices, FIFOs and sockets are never normal: opening one could block or have side
// effects. The path is taken literally; nothing in it is a wildcard.
FileTest testNormalFile(const QString &path);

// What tells one state of a file from another without reading it: the file (device and inode),
// its size and when it was last written, to the nanosecond. Nothing when it cannot be asked for.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 writtenNs = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
std::optional<FileStamp> stampOf(const QString &path);

// The most a read takes, and what it is called in a message ("the largest pattern").
struct ReadLimit
{
    qsizetype bytes;
    QString name;
};

// The whole content of the regular file at path, or nothing when it cannot be read (that includes
// a length too large to hold in memory, or beyond `limit`); then `why`, when given, says why.
// Reads to the file's end, whatever its length says (files under /proc say 0), but never more
// than the limit: some of those files have no end. Refuses anything that is not a regular file
// by the time it is opened.
std::optional<QByteArray> readWholeFile(
    const QString &path, const ReadLimit &limit, QString *why = nullptr);

// A file that another process opened with its own rights and handed over (a descriptor passed on
// a socket). It is owned here: closed when the last copy of its shared pointer goes.
class OpenFile final
{
public:
    explicit OpenFile(int descriptor) noexcept : fd(descriptor) { }
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int descriptor() const { return fd; }

private:
    int fd;
};

// The same for an open file, read from its start (offset 0) whatever was read of it before and
// without moving its offset, so that a second read gives the file as it is then. Anything that is
// not a regular file is refused before a byte is read.
std::optional<QByteArray> readWholeFile(
    const OpenFile &file, const ReadLimit &limit, QString *why = nullptr);

} // namespace platform
