// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as a pattern file's text, through the scan and the decoding of every
// frame it finds: no application object, no file, no port. Checks what must always hold: each
// frame's interval within the frame bounds and its bytes as its notes say; the info text made of
// the file's comment lines, in file order, and the frame records, in order; each note on a line
// of the file, in line order.
#include "pattern/PatternFormat.h"
#include "pattern/PatternScan.h"
#include "playback/FrameDecoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using playback::DecodeNote;

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void checkFrame(const QString &record)
{
    const playback::Frame frame = playback::decode(record);
    if (frame.duration < playback::kShortestFrame || frame.duration > playback::kLongestFrame)
        violated("interval out of bounds");
    // Three bytes by construction (FrameBytes is an array of kChannels); their values must be
    // what the notes say.
    for (qsizetype k = 0; k < pattern::kChannels; ++k) {
        const playback::DecodeNotes notes = frame.channelNotes[size_t(k)];
        const std::uint8_t byte = frame.bytes[size_t(k)];
        if (notes.testFlag(DecodeNote::NotDigits) && byte != 0)
            violated("a line that is not digits plays as something other than 0");
        if (notes.testFlag(DecodeNote::AboveByte) && byte != playback::kLargestByte)
            violated("a value above 255 plays as something other than 255");
    }
}

void checkInfo(const pattern::Pattern &p)
{
    const QString info = pattern::infoText(p);
    if (info.isEmpty()) {
        if (!p.frames.isEmpty())
            violated("frames but no info text");
        return;
    }
    if (!info.endsWith(pattern::kEntryEnd))
        violated("info entry without its end");
    // The comments must be lines of the file, in file order: each is looked for after the last.
    const QString text = QString::fromLatin1(p.text);
    const auto lines = QStringView(text).tokenize(pattern::kLineFeed);
    auto line = lines.begin();
    qsizetype record = 0;
    qsizetype index = 0;
    const QStringView entries = QStringView(info).chopped(pattern::kEntryEnd.size());
    for (const QStringView entry : entries.tokenize(pattern::kEntryEnd)) {
        const qsizetype at = index++;
        if (entry.startsWith(pattern::kCommentMark)) {
            while (line != lines.end() && *line != entry)
                ++line;
            if (line == lines.end())
                violated("a comment that is not a line of the file, or out of order");
            ++line;
        } else if (record >= p.frames.size() || entry != p.frames.at(record)) {
            violated("an entry that is neither a comment nor the next frame record");
        } else if (p.frameEntries.value(record++) != at) {
            violated("a frame's entry noted at the wrong place");
        }
    }
    if (record != p.frames.size())
        violated("a frame record missing from the info text");
}

void checkNotes(const pattern::Pattern &p)
{
    const qsizetype lines = p.text.isEmpty() ? 0 : p.text.count(pattern::kLineFeedByte) + 1;
    qsizetype previous = 1;
    for (const pattern::Note &note : p.notes) {
        if (note.line < 1 || note.line > lines)
            violated("a note outside the file");
        if (note.line < previous)
            violated("notes out of line order");
        if (note.frame < 0 || note.frame > p.frames.size())
            violated("a note on a frame that does not exist");
        previous = note.line;
    }
    qsizetype header = 0;
    for (pattern::HeaderLines headers(p); !headers.atEnd();) {
        const qsizetype line = headers.next();
        if (line <= header || line > lines)
            violated("header lines out of order or outside the file");
        header = line;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const pattern::Pattern p = pattern::scan(bytes.toByteArray());
    checkInfo(p);
    checkNotes(p);
    for (qsizetype i = 0; i < p.frames.size(); ++i)
        checkFrame(p.frames.at(i));
    return 0;
}
