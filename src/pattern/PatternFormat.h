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

// The largest pattern file any program reads. A file's length cannot be trusted to bound its
// read (files under /proc say 0, and /proc/self/pagemap goes on for gigabytes), so every reader
// stops here. The players are measured with patterns of 100 MB (a comment on each of 14 hours of
// 20 ms frames) and the window loads up to about 85 MB under a 1 GB address space; this leaves
// more than twice the largest measured, while lamp-play, which holds about 1.3 times a pattern
// and two of them during a reload, stays well inside the 1 GB its systemd units allow it.
constexpr qsizetype kLargestPattern = qsizetype(256) << 20;

// What one frame puts on the wire, in the file order of its channel lines.
using FrameBytes = std::array<std::uint8_t, kChannels>;

} // namespace pattern
