// SPDX-License-Identifier: MIT
#include "session/Playlist.h"

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <new>
#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Playlist", text);
}

const QByteArray kByteOrderMark = QByteArrayLiteral("\xef\xbb\xbf");
// The marks a list saved as UTF-16 starts with (UTF-32's start with the first, too).
const QByteArray kUtf16LittleEndianMark = QByteArrayLiteral("\xff\xfe");
const QByteArray kUtf16BigEndianMark = QByteArrayLiteral("\xfe\xff");

// A playlist names files, one a line: 16 MB holds over a hundred thousand paths of a hundred
// characters, and the list made from it stays small beside a pattern.
constexpr qsizetype kLargestPlaylist = qsizetype(16) << 20;

// Why the playlist at path cannot be read, or nothing when it can; its content then in `content`.
QString readList(const QString &path, QByteArray &content)
{
    switch (platform::testNormalFile(path)) {
    case platform::FileTest::Missing:
        return QFileInfo::exists(path)
            ? tr("not a normal file (a folder, a device or a hidden file)")
            : tr("no such file");
    case platform::FileTest::Failed:
        return tr("cannot be looked up");
    case platform::FileTest::Normal:
        break;
    }
    QString why;
    std::optional<QByteArray> read
        = platform::readWholeFile(path, {kLargestPlaylist, tr("playlist")}, &why);
    if (!read)
        return tr("cannot be read: %1").arg(why);
    content = std::move(*read);
    return {};
}

} // namespace

bool Playlist::isPlaylistFile(const QString &path)
{
    return path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

QStringList Playlist::parse(const QByteArray &content, const QString &path, Problems *problems)
{
    const QDir folder = QFileInfo(path).dir();
    const bool here = QFileInfo(path).path() == u'.';
    QByteArrayView text(content);
    if (text.startsWith(kByteOrderMark))
        text = text.sliced(kByteOrderMark.size());
    // A list in another encoding, read as UTF-8, would name files that are not there (and, saved
    // as UTF-16, hold a NUL byte after every letter): it is refused whole, with one message. A
    // byte-order mark tells UTF-16 (and UTF-32), whose marks are no UTF-8.
    if (!text.isValidUtf8()) {
        const bool utf16
            = text.startsWith(kUtf16LittleEndianMark) || text.startsWith(kUtf16BigEndianMark);
        if (problems)
            *problems
                += tr("%1: not UTF-8 text%2: nothing in it is played; save it as UTF-8")
                       .arg(path, utf16 ? tr(" (UTF-16, by its byte-order mark)") : QString());
        return {};
    }
    QStringList found;
    qsizetype lineNumber = 0;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        ++lineNumber;
        // The trim takes the CR of a CR LF line end with the spaces.
        const QString entry = QString::fromUtf8(line).trimmed();
        if (entry.isEmpty() || entry.startsWith(u'#'))
            continue;
        // The system's calls end a name at its first NUL, so the file opened would be another
        // than the one named.
        if (entry.contains(QChar(0))) {
            if (problems)
                *problems += tr("%1:%2: holds a NUL byte, which no file name can: left out")
                                 .arg(path)
                                 .arg(lineNumber);
            continue;
        }
        if (isPlaylistFile(entry)) {
            if (problems)
                *problems += tr("%1:%2: %3 is a playlist, and a playlist names pattern files "
                                "only: left out")
                                 .arg(path)
                                 .arg(lineNumber)
                                 .arg(entry);
            continue;
        }
        // A list in the current folder names its files as the user wrote them.
        found += here && QFileInfo(entry).isRelative() ? entry : folder.filePath(entry);
    }
    return found;
}

Playlist Playlist::itemAlone(const QString &path)
{
    Playlist list;
    list.from = {path};
    list.entries = {path};
    return list;
}

// Entries keep the order of the arguments, each playlist replaced by its own entries. One that
// cannot be read adds a problem, if the caller collects them, and the files after it are still
// taken.
Playlist Playlist::read(const QStringList &files, Problems *problems)
{
    Playlist list;
    list.from = files;
    for (const QString &file : files) {
        if (!isPlaylistFile(file)) {
            list.entries += file;
            continue;
        }
        QByteArray content;
        QString why;
        // Running out of memory over one playlist becomes its problem text instead of ending the
        // whole read.
        try {
            why = readList(file, content);
            if (why.isEmpty())
                list.entries += parse(content, file, problems);
        } catch (const std::bad_alloc &) {
            why = tr("cannot be read: too large for the memory left");
        }
        if (!why.isEmpty() && problems)
            *problems += QStringLiteral("%1: %2").arg(file, why);
    }
    return list;
}

bool Playlist::hasPlaylists() const
{
    // Asks the names as given, since the entries never hold a playlist.
    return std::any_of(from.begin(), from.end(), &Playlist::isPlaylistFile);
}

// A playlist given twice is listed once, at its first place; names are compared as text, so two
// spellings of one path both stay.
QStringList Playlist::playlists() const
{
    QStringList lists;
    for (const QString &file : from)
        if (isPlaylistFile(file) && !lists.contains(file))
            lists += file;
    return lists;
}

// An index outside the entries leaves the position as it was.
void Playlist::setPosition(qsizetype i)
{
    if (i >= 0 && i < entries.size())
        at = i;
}

qsizetype Playlist::neighbour(qsizetype i, qsizetype step) const
{
    // Keeps the remainder below from dividing by zero.
    if (entries.isEmpty())
        return 0;
    const qsizetype n = entries.size();
    // A remainder takes the sign of its dividend, hence the added n: with 3 entries, i 0 and step
    // -1 give -1, then 2, the last entry.
    return ((i + step) % n + n) % n;
}

// The same path may stand in the list more than once, so `near` is tried first: in a, b, a with
// near 2, "a" is found at 2, not 0. Gives -1 when the path is absent.
qsizetype Playlist::find(const QString &path, qsizetype near) const
{
    if (near >= 0 && near < entries.size() && entries.at(near) == path)
        return near;
    return entries.indexOf(path);
}
