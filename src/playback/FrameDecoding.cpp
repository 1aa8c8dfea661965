// SPDX-License-Identifier: MIT
#include "playback/FrameDecoding.h"

#include "pattern/PatternScan.h"
#include "pattern/TextFields.h"

#include <QVarLengthArray>

#include <algorithm>
#include <new>

namespace playback {

namespace {

constexpr std::int64_t kLargestValue = std::numeric_limits<std::int16_t>::max();
constexpr QStringView kDurationMark = u"@";
// Headers up to this long are widened without an allocation.
constexpr qsizetype kShortHeader = 64;
// A stop asked for is looked at every this many frames: a few milliseconds of decoding.
constexpr qsizetype kFramesBetweenStopChecks = 4096;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The duration text as a number of milliseconds: blanks skipped, then a decimal number with an
// optional sign and fraction, rounded down, brought within the frame bounds.
milliseconds durationOf(QStringView text, DecodeNotes &notes)
{
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    const bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        ++at;

    // Saturated well beyond the longest frame, so that no count of digits overflows.
    constexpr milliseconds::rep kBound = 1'000'000'000'000;
    const auto digitAt = [&text](qsizetype i) { return i < text.size() && isDigit(text[i]); };
    bool anyDigit = false;
    milliseconds::rep whole = 0;
    for (; digitAt(at); ++at) {
        anyDigit = true;
        whole = std::min(kBound, whole * 10 + (text[at].unicode() - u'0'));
    }
    bool fraction = false; // any nonzero digit after the point
    if (at < text.size() && text[at] == u'.') {
        for (++at; digitAt(at); ++at) {
            anyDigit = true;
            fraction = fraction || text[at] != u'0';
        }
    }
    if (!anyDigit)
        notes |= DecodeNote::NotANumber;
    if (fraction)
        notes |= DecodeNote::Fraction;

    // Rounding down takes a negative value with a fraction one further from zero.
    const milliseconds value(negative ? -(whole + (fraction ? 1 : 0)) : whole);
    if (anyDigit && value < kShortestFrame)
        notes |= DecodeNote::BelowShortest;
    if (value > kLongestFrame)
        notes |= DecodeNote::AboveLongest;
    return std::clamp(value, kShortestFrame, kLongestFrame);
}

QChar character(QChar c)
{
    return c;
}

QChar character(char c)
{
    return QLatin1Char(c);
}

// For a line widened into a record and for one as the text holds it, by the same rule.
template<typename Text>
std::int16_t valueOf(Text bite, DecodeNotes *notes)
{
    // One pass by Horner's rule: doubling what was summed and adding the digit weighs each digit
    // by 2 to the power of the places after it. A sum beyond the range stays beyond it however
    // the line goes on, so it is held just above, where nothing overflows.
    DecodeNotes found;
    std::int64_t result = 0;
    for (const auto unit : bite) {
        const QChar c = character(unit);
        if (!isDigit(c)) {
            if (notes)
                *notes |= DecodeNote::NotDigits;
            return 0;
        }
        if (c > u'1')
            found |= DecodeNote::NonBinaryDigit;
        result = std::min(result * 2 + (c.unicode() - u'0'), kLargestValue + 1);
    }
    if (notes)
        *notes |= found;
    return std::int16_t(std::min(result, kLargestValue));
}

template<typename Text>
Frame decodeFields(QStringView header, const std::array<Text, pattern::kChannels> &channels)
{
    Frame frame {};
    frame.duration = durationOf(pattern::getField(header, kDurationMark, 2), frame.durationNotes);
    for (qsizetype k = 0; k < pattern::kChannels; ++k) {
        DecodeNotes &notes = frame.channelNotes[size_t(k)];
        const std::int16_t value = valueOf(channels[size_t(k)], &notes);
        // One byte per channel whatever the line held: the device has no framing, so a byte
        // missing or extra would shift every later frame onto the wrong channels.
        if (value > kLargestByte)
            notes |= DecodeNote::AboveByte;
        frame.bytes[size_t(k)] = std::uint8_t(std::clamp<int>(value, 0, kLargestByte));
    }
    return frame;
}

} // namespace

std::int16_t channelValue(QStringView bite, DecodeNotes *notes)
{
    return valueOf(bite, notes);
}

RecordFields cutRecord(QStringView record)
{
    RecordFields cut;
    pattern::FieldCursor fields(record, QStringView(&pattern::kSeparator, 1));
    cut.header = fields.next();
    for (QStringView &channel : cut.channels)
        channel = fields.next();
    return cut;
}

Frame decode(const RecordFields &fields)
{
    return decodeFields(fields.header, fields.channels);
}

Frame decodeLines(const pattern::FrameRecords::Lines &lines)
{
    // Only the header is widened, on the stack: a header is a few characters, and its duration
    // is read by the same field rule as a record's.
    QVarLengthArray<QChar, kShortHeader> header(lines[0].size());
    std::transform(
        lines[0].begin(), lines[0].end(), header.begin(), [](char c) { return character(c); });
    return decodeFields(QStringView(header.constData(), header.size()),
        std::array<QLatin1StringView, pattern::kChannels> {lines[1], lines[2], lines[3]});
}

namespace {

// Walks the records' durations in order, as played, telling each frame's start to `onStart`.
template<typename OnStart>
milliseconds walkPass(
    const pattern::FrameRecords &records, const std::stop_token &stop, OnStart onStart)
{
    milliseconds total {0};
    QString record; // its memory serves every frame
    for (qsizetype i = 0; i < records.size(); ++i) {
        if ((i + 1) % kFramesBetweenStopChecks == 0)
            pattern::throwIfStopped(stop);
        onStart(i, total);
        records.read(i, record);
        total += decode(record).duration;
    }
    return total;
}

} // namespace

milliseconds passLength(const pattern::FrameRecords &records, const std::stop_token &stop)
{
    return walkPass(records, stop, [](qsizetype, milliseconds) {});
}

PassTiming passTiming(const pattern::FrameRecords &records, const std::stop_token &stop)
{
    PassTiming timing;
    // Should the memory run out, no start is kept: placements then decode from frame 1.
    try {
        timing.starts.reserve(std::size_t(records.size() / PassTiming::kStartsEvery + 1));
    } catch (const std::bad_alloc &) { }
    timing.length = walkPass(records, stop, [&timing](qsizetype i, milliseconds start) {
        if (i % PassTiming::kStartsEvery == 0 && timing.starts.capacity() > timing.starts.size())
            timing.starts.push_back(start);
    });
    return timing;
}

} // namespace playback
