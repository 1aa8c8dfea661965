// SPDX-License-Identifier: MIT
#include "playback/FrameDecoding.h"

#include "pattern/TextFields.h"

#include <algorithm>

namespace playback {

namespace {

constexpr std::int64_t kLargestValue = std::numeric_limits<std::int16_t>::max();
// 2^15 alone already exceeds the value's range, so any nonzero digit with 15 or more places
// after it saturates; no larger power needs computing.
constexpr qsizetype kSaturatingPlace = 15;
constexpr QStringView kDurationMark = u"@";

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

} // namespace

std::int16_t channelValue(QStringView bite, DecodeNotes *notes)
{
    DecodeNotes found;
    for (const QChar c : bite) {
        if (!isDigit(c)) {
            if (notes)
                *notes |= DecodeNote::NotDigits;
            return 0;
        }
        if (c > u'1')
            found |= DecodeNote::NonBinaryDigit;
    }
    if (notes)
        *notes |= found;

    std::int64_t result = 0;
    qsizetype places = bite.size() - 1; // places after the current digit
    for (const QChar c : bite) {
        const std::int64_t digit = c.unicode() - u'0';
        if (digit != 0) {
            if (places >= kSaturatingPlace)
                return std::int16_t(kLargestValue);
            result += digit << places;
            if (result > kLargestValue)
                return std::int16_t(kLargestValue);
        }
        --places;
    }
    return std::int16_t(result);
}

Frame decode(QStringView record)
{
    Frame frame {};
    pattern::FieldCursor fields(record, QStringView(&pattern::kSeparator, 1));
    const QStringView header = fields.next();
    frame.duration = durationOf(pattern::getField(header, kDurationMark, 2), frame.durationNotes);
    for (qsizetype k = 0; k < pattern::kChannels; ++k) {
        DecodeNotes &notes = frame.channelNotes[size_t(k)];
        const std::int16_t value = channelValue(fields.next(), &notes);
        // One byte per channel whatever the line held: the device has no framing, so a byte
        // missing or extra would shift every later frame onto the wrong channels.
        if (value > kLargestByte)
            notes |= DecodeNote::AboveByte;
        frame.bytes[size_t(k)] = std::uint8_t(std::clamp<int>(value, 0, kLargestByte));
    }
    return frame;
}

} // namespace playback
