// SPDX-License-Identifier: MIT
// The facts of the pattern format and its frame records, named once for every part that reads
// or writes them.
#pragma once

#include <QChar>
#include <QStringView>

#include <array>
#include <cstdint>

namespace pattern {

constexpr QChar kLineFeed {10};
// Removed wherever it stands before the text is cut into lines.
constexpr QChar kCarriageReturn {13};
// The same two in a text kept as bytes.
constexpr char kLineFeedByte = char(kLineFeed.unicode());
constexpr char kCarriageReturnByte = char(kCarriageReturn.unicode());
constexpr QChar kCommentMark {u'#'};
constexpr QChar kHeaderMark {u'@'};
// Follows each line of a frame record, so a record of a header and three channel lines has five
// fields, the last one empty.
constexpr QChar kSeparator {8};
constexpr char kSeparatorByte = char(kSeparator.unicode()); // in a text kept as bytes
// Ends each entry of the info text, a comment line or a frame record.
constexpr QStringView kEntryEnd = u"\r\n";

// A frame has one channel line per colour channel and puts one byte per channel on the wire.
constexpr qsizetype kChannels = 3;
// A frame block: the header, the channel lines, and one more line that the scan passes over.
constexpr qsizetype kFrameBlockLines = 1 + kChannels + 1;

// What one frame puts on the wire, in the file order of its channel lines.
using FrameBytes = std::array<std::uint8_t, kChannels>;

} // namespace pattern
