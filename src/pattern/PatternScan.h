// SPDX-License-Identifier: MIT
// The scan of a pattern text: its frame records, the info text, and notes on the lines where the
// format's rules did something a reader of the file might not expect.
#pragma once

#include "pattern/FrameRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <stop_token>

namespace pattern {

enum class NoteKind {
    // A comment on the line after a frame's third channel line: the scan passes over it.
    SkippedComment,
    // A frame header on that line: its frame is lost, and its channel lines are read as lines
    // of their own.
    SkippedHeader,
    // A row of digits there, as a fourth channel line would be (an RGBW author's white): the
    // scan passes over it, and the frame plays its three channel lines alone.
    SkippedChannelLine,
    // A frame header among the last three lines: the channel lines past the end are empty.
    MissingChannels,
    // Blanks and then "#" or "@": the line is ignored, not taken as a comment or header.
    IndentedMark,
    // The separator inside a header or channel line: the frame's fields shift there.
    SeparatorInLine,
    // A carriage return that is not part of a line end: its removal joins two lines.
    LoneCarriageReturn,
    // The file starts with a UTF-8 byte-order mark and then "#": the mark's three bytes are the
    // first line's first characters, so the line is not a comment.
    CommentAfterByteOrderMark,
    // The same with "@": the line is not a frame header, and its frame is lost.
    HeaderAfterByteOrderMark,
};

struct Note
{
    qsizetype line; // as the scan counts lines: cut at line feeds, from 1
    NoteKind kind;
    // The frame (from 1) whose block holds the line, or 0 when the note is not about a frame.
    qsizetype frame = 0;

    friend bool operator==(const Note &, const Note &) = default;
};

struct Pattern
{
    // The file's bytes with every carriage return removed, one Latin-1 character each (so all 256
    // survive). Kept at a byte a character: for a large pattern it is the biggest thing held.
    QByteArray text;
    FrameRecords frames; // the frame records, in file order
    Positions frameEntries; // where each frame stands among the entries of the info text
    Positions commentStarts; // where each comment line starts in the text
    QList<Note> notes; // in line order
};

// The entries of the info text one after the other: the comment lines and the frame records, in
// file order. Each is made when it is taken, so that the info box can be filled from a large
// pattern without a copy of the whole info text.
class InfoEntries
{
public:
    // The pattern must outlive the walk.
    explicit InfoEntries(const Pattern &pattern) : pattern(pattern) { }

    bool atEnd() const { return entry == pattern.commentStarts.size() + pattern.frames.size(); }
    // The next entry, without its entry end.
    QString next();

private:
    const Pattern &pattern;
    qsizetype entry = 0;
    qsizetype comment = 0;
    qsizetype frame = 0;
};

// The info text: every entry followed by kEntryEnd.
QString infoText(const Pattern &pattern);

// The line (from 1, as notes count them) of each frame's header, one frame after the other; its
// channel lines follow it. Only the checker needs them, so they are counted as it walks the
// frames, in one pass over the text, and never held for all of them.
class HeaderLines
{
public:
    // The pattern must outlive the walk.
    explicit HeaderLines(const Pattern &pattern) : pattern(pattern) { }

    bool atEnd() const { return frame == pattern.frames.size(); }
    // The next frame's header line.
    qsizetype next();

private:
    const Pattern &pattern;
    qsizetype frame = 0;
    qsizetype line = 1;
    qsizetype counted = 0; // line feeds before this position are counted in `line`
};

// What a scan, or a later step over its pattern, throws once its caller has asked it to stop (a
// player that stops during a reload on another thread): the work is given up, and nothing of it
// is kept.
struct Abandoned
{
};

// Throws Abandoned when `stop` has been asked for. Cheap enough to ask every few thousand lines.
inline void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw Abandoned {};
}

// Scans a pattern file's content. Its bytes are characters of an 8-bit set; the carriage returns
// are removed first, then the lines are judged by their first character in one walk. Taken by
// value: a caller that moves the file's bytes in has them freed as soon as they are text. Throws
// Abandoned soon after `stop` is asked for.
Pattern scan(QByteArray content, const std::stop_token &stop = {});

} // namespace pattern
