// SPDX-License-Identifier: MIT
// The frame player: each tick of the frame timer shows the next frame of the list.
#include "ui/frmMain.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

const QString kSeparator {QChar(8)};
const QString kDurationMark = QStringLiteral("@");
constexpr qint16 kLargestByte = 255;

// The duration text as a number of milliseconds: blanks skipped, then a decimal number with an
// optional sign and fraction, rounded down. Text that does not start with a number counts as 0.
// The result is saturated far beyond any timer's range; the timer brings 0, negative and too
// long intervals to its bounds.
milliseconds durationOf(QStringView text)
{
    constexpr milliseconds::rep kBound = 1'000'000'000'000;
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    const bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        ++at;

    const auto isDigit
        = [&text](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    milliseconds::rep whole = 0;
    for (; isDigit(at); ++at)
        whole = std::min(kBound, whole * 10 + (text[at].unicode() - u'0'));
    bool fraction = false; // any nonzero digit after the point
    if (at < text.size() && text[at] == u'.') {
        for (++at; isDigit(at); ++at)
            fraction = fraction || text[at] != u'0';
    }
    // Rounding down takes a negative value with a fraction one further from zero.
    return milliseconds(negative ? -(whole + (fraction ? 1 : 0)) : whole);
}

QString byteText(qint16 value)
{
    // One byte per channel whatever the line held: the device has no framing, so a byte missing
    // or extra would shift every later frame onto the wrong channels.
    return QString(QChar(char16_t(std::clamp<qint16>(value, 0, kLargestByte))));
}

} // namespace

void frmMain::timerDisplay_Timer()
{
    if (strFrames.isEmpty())
        return; // a load without frames: nothing to show, and no frame number to move on
    ShowFrame(qsizetype(intFrame));
    if (intFrame == strFrames.size())
        intFrame = 0;
    intFrame += 1;
}

void frmMain::ShowFrame(const qsizetype &n)
{
    const QString &record = strFrames.at(n - 1);
    const QString header = GetField(record, kSeparator, 1);
    // The pause is set before any byte goes out: the frame's duration runs from its bytes to the
    // next frame's.
    timerDisplay.setInterval(durationOf(GetField(header, kDurationMark, 2)));
    for (qsizetype k = 2; k <= 4; ++k)
        MSComm1.setOutput(byteText(conv_bin_dec(GetField(record, kSeparator, k))));
}
