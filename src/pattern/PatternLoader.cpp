// SPDX-License-Identifier: MIT
// The pattern loader: turns a pattern file into the frame list and the info box's text.
#include "pattern/Fields.h"
#include "platform/FileSystem.h"
#include "ui/InfoBox.h"
#include "ui/frmMain.h"

namespace {

constexpr QChar kLineFeed {10};
constexpr QChar kCarriageReturn {13};
constexpr QChar kSeparator {8};
constexpr QStringView kEntryEnd = u"\r\n";
// A frame block: the header, three channel lines, and one more line that the scan passes over.
constexpr qsizetype kFrameBlockLines = 5;

} // namespace

QString frmMain::FileExists(const QString &strFile)
{
    switch (platform::testNormalFile(strFile)) {
    case platform::FileTest::Normal:
        return QStringLiteral("True");
    case platform::FileTest::Missing:
        return QStringLiteral("False");
    case platform::FileTest::Failed:
        break;
    }
    return {};
}

void frmMain::LoadFile(const QString &path)
{
    timerDisplay.setEnabled(false);

    // A missing file changes nothing but the frame number: playback starts over on the list
    // that was there. Any other answer, the empty one of a failed test included, goes on to read.
    if (FileExists(path) != u"False") {
        const std::optional<QByteArray> content = platform::readWholeFile(path);
        if (!content)
            return; // unreadable: everything stays as it was, and so does the stopped timer

        // Latin-1 maps every byte to the character of the same code, so all 256 survive.
        strData = QString::fromLatin1(*content);
        QString info;
        strData.remove(kCarriageReturn);
        info.reserve(strData.size());
        strFrames.clear();

        // One walk over the text: asking for each line by number would cut the whole text again
        // for every line. Lines past the end read as empty, like missing fields.
        const QString lineFeed(kLineFeed);
        const qsizetype n = CountFields(strData, lineFeed);
        pattern::FieldCursor lines(strData, lineFeed);

        for (qsizetype i = 1; i <= n; ++i) {
            const QStringView current = lines.next();
            if (current.startsWith(u'#')) {
                info += current;
                info += kEntryEnd;
            }
            if (current.startsWith(u'@')) {
                const QStringView channels[] = {lines.next(), lines.next(), lines.next()};
                lines.next(); // the block's fifth line, passed over whatever it holds
                QString record;
                record.reserve(current.size() + channels[0].size() + channels[1].size()
                    + channels[2].size() + 4);
                record += current;
                record += kSeparator;
                for (const QStringView channel : channels) {
                    record += channel;
                    record += kSeparator;
                }
                strFrames.append(record);
                info += record;
                info += kEntryEnd;
                i += kFrameBlockLines - 1;
            }
        }
        txtInfo->setText(std::move(info));
    }

    intFrame = 1;
    timerDisplay.setEnabled(true);
}
