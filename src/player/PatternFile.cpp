// SPDX-License-Identifier: MIT
#include "player/PatternFile.h"

#include "pattern/PatternFormat.h"
#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <new>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PatternFile", text);
}

// A file this process may not reach is most often one in a private folder (a home, /root) named
// to a service, which runs as a user of its own: the problem names the user and the way out.
// Asked of the path afresh, as the open or the lookup that failed saw it.
bool deniedToThisUser(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) != 0 && errno == EACCES;
}

QString denied()
{
    return tr("permission denied: %1 runs as user %2, who may not read it; make the file readable "
              "by all and its folders searchable (chmod a+r FILE, a+x on each folder), or put it "
              "where all may read, such as /srv or /usr/local/share")
        .arg(QCoreApplication::applicationName())
        .arg(::geteuid());
}

// Scans what was read, or says why nothing was.
PatternFile scanned(std::optional<QByteArray> content, const QString &why,
    const std::stop_token &stop, FrameEntries entries)
{
    if (!content)
        return {std::nullopt, tr("cannot be read: %1").arg(why)};
    pattern::Pattern scanned = pattern::scan(std::move(*content), stop);
    if (entries == FrameEntries::Dropped)
        scanned.frameEntries = {};
    return {std::move(scanned), {}};
}

PatternFile playable(PatternFile file)
{
    if (file.pattern && file.pattern->frames.isEmpty())
        return {std::nullopt,
            tr("holds no frame (a line that starts with @, and three channel lines under it)")};
    return file;
}

} // namespace

PatternFile readPatternFile(const QString &path, const std::stop_token &stop, FrameEntries entries)
{
    switch (platform::testNormalFile(path)) {
    case platform::FileTest::Missing:
        return {std::nullopt,
            QFileInfo::exists(path) ? tr("not a normal file (a folder, a device or a hidden file)")
                                    : tr("no such file")};
    case platform::FileTest::Failed:
        return {std::nullopt, deniedToThisUser(path) ? denied() : tr("cannot be looked up")};
    case platform::FileTest::Normal:
        break;
    }
    try {
        QString why;
        std::optional<QByteArray> content
            = platform::readWholeFile(path, {pattern::kLargestPattern, tr("pattern")}, &why);
        if (!content && deniedToThisUser(path))
            return {std::nullopt, denied()};
        return scanned(std::move(content), why, stop, entries);
    } catch (const std::bad_alloc &) {
        return {std::nullopt, tooLargeForMemory()};
    }
}

QString tooLargeForMemory()
{
    return tr("cannot be read: too large for the memory left");
}

PatternFile readPlayablePatternFile(
    const QString &path, const std::stop_token &stop, FrameEntries entries)
{
    return playable(readPatternFile(path, stop, entries));
}

PatternFile readPlayablePatternFile(
    const platform::OpenFile &file, const std::stop_token &stop, FrameEntries entries)
{
    try {
        QString why;
        std::optional<QByteArray> content
            = platform::readWholeFile(file, {pattern::kLargestPattern, tr("pattern")}, &why);
        return playable(scanned(std::move(content), why, stop, entries));
    } catch (const std::bad_alloc &) {
        return {std::nullopt, tooLargeForMemory()};
    }
}
