// SPDX-License-Identifier: MIT
#include "PatternFile.h"

#include "platform/FileSystem.h"
#include "playback/FrameDecoding.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Turns a path into a playable pattern or a translated reason, and a pattern into a one-line
// description. Reading passes three checks in order, the kind of file, its content and its frames;
// the first that fails ends it with only the problem set.
QString tr(const char *text)
{
    return QCoreApplication::translate("PatternFile", text);
}

} // namespace

PatternFile readPatternFile(const QString &path)
{
    switch (platform::testNormalFile(path)) {
    case platform::FileTest::Missing:
        // The second look only picks the wording: something that is there but was not judged
        // normal gets the first message. A link to a missing target counts as no such file.
        return {std::nullopt,
            QFileInfo::exists(path) ? tr("not a normal file (a folder, a device or a hidden file)")
                                    : tr("no such file")};
    case platform::FileTest::Failed:
        return {std::nullopt, tr("cannot be looked up")};
    case platform::FileTest::Normal:
        break;
    }
    const std::optional<QByteArray> content = platform::readWholeFile(path);
    if (!content)
        return {std::nullopt, tr("cannot be read")};
    pattern::Pattern scanned = pattern::scan(*content);
    if (scanned.frames.isEmpty())
        return {std::nullopt,
            tr("holds no frame (a line that starts with @, and three channel lines under it)")};
    return {std::move(scanned), {}};
}

QString summary(const pattern::Pattern &pattern)
{
    const auto count = [](qsizetype n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(n).arg(tr(n == 1 ? one : many));
    };
    // Floating-point seconds keep the fraction: a cycle of 1500 ms shows as 1.500.
    const double seconds
        = std::chrono::duration<double>(playback::cycleLength(pattern.frames)).count();
    return tr("%1, %2, one cycle %3 s")
        .arg(count(pattern.frames.size(), "frame", "frames"),
            count(pattern.comments, "comment", "comments"), QString::number(seconds, 'f', 3));
}
