// SPDX-License-Identifier: MIT
// Frame decoding: a frame record in, its duration and its three byte values out, with a note
// wherever a rule had to change what the file says.
#pragma once

#include "pattern/FrameRecords.h"
#include "pattern/PatternFormat.h"

#include <QFlags>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <vector>

namespace playback {

using std::chrono::milliseconds;

// Three bytes take 1.6 ms at 19200 baud: a faster pace would only pile bytes up in front of the
// line, and a duration of zero would spin.
constexpr milliseconds kShortestFrame {2};
// Durations are 32-bit counts of milliseconds (about 24.8 days).
constexpr milliseconds kLongestFrame {std::numeric_limits<std::int32_t>::max()};
constexpr int kLargestByte = 255;

enum class DecodeNote : std::uint8_t {
    // Channel lines.
    NonBinaryDigit = 0x01, // a digit 2 to 9, weighed in its place like a 1 times the digit
    NotDigits = 0x02, // a character that is not a digit: the line plays as 0
    AboveByte = 0x04, // a value above 255: plays as 255
    // Durations.
    NotANumber = 0x08, // no digits where the duration belongs: plays at the shortest frame
    BelowShortest = 0x10, // zero, negative or under 2 ms: plays at the shortest frame
    AboveLongest = 0x20, // more than 32 bits of milliseconds: plays at the longest frame
    Fraction = 0x40, // rounded down to whole milliseconds
};
Q_DECLARE_FLAGS(DecodeNotes, DecodeNote)

struct Frame
{
    milliseconds duration {0}; // within kShortestFrame to kLongestFrame once decoded
    pattern::FrameBytes bytes {};
    DecodeNotes durationNotes;
    std::array<DecodeNotes, pattern::kChannels> channelNotes {};
};

// The value of a channel line: each decimal digit weighted by 2 to the power of the number of
// characters after it, saturated at the largest 16-bit value; 0 for a line with any character
// that is not a digit. `notes`, when given, gains NonBinaryDigit or NotDigits.
std::int16_t channelValue(QStringView bite, DecodeNotes *notes = nullptr);

// A record's fields as they are decoded: field 1 is the header, fields 2 to 4 the channel lines.
struct RecordFields
{
    QStringView header;
    std::array<QStringView, pattern::kChannels> channels;
};

// The record is cut at the separator, so a separator inside one of its lines shifts the fields
// read; missing fields are empty.
RecordFields cutRecord(QStringView record);

// The duration is the header's text between its first "@" and the next.
Frame decode(const RecordFields &fields);
// Cut once, for a caller that needs the fields as well as the frame (the check).
inline Frame decode(QStringView record)
{
    return decode(cutRecord(record));
}
// The same from a record's lines as the text holds them, where none holds the separator, so
// that the lines are the fields: the check's way through a large pattern without widening every
// record.
Frame decodeLines(const pattern::FrameRecords::Lines &lines);

// How long one pass over the records lasts as played: what a player placing a list on the clock
// needs of each item before it plays any. Throws pattern::Abandoned soon after `stop` is asked
// for.
milliseconds passLength(const pattern::FrameRecords &records, const std::stop_token &stop = {});

// A pass's timing as placing in it needs: its length, and where every kStartsEvery-th frame
// starts (frames 1, 1 + kStartsEvery, ...), so that finding the frame due at a point decodes at
// most that many frames. Measured where a pattern is read, on any thread, it spares the thread
// that plays the frames decoding them all.
struct PassTiming
{
    // A start kept every this many frames costs an eighth of a byte a frame, and a placement
    // decodes at most this many frames: a few microseconds.
    static constexpr qsizetype kStartsEvery = 64;

    milliseconds length {0};
    // Empty when the memory could not hold them: then a placement decodes from frame 1.
    std::vector<milliseconds> starts;
};
// Throws pattern::Abandoned soon after `stop` is asked for, as passLength().
PassTiming passTiming(const pattern::FrameRecords &records, const std::stop_token &stop = {});

} // namespace playback

Q_DECLARE_OPERATORS_FOR_FLAGS(playback::DecodeNotes)
