// SPDX-License-Identifier: MIT
#include "pattern/PatternScan.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

#include <algorithm>

namespace pattern {

namespace {

// Removes every carriage return and notes those that join two lines: the last of a run that is
// followed by neither a line feed nor the end of the text. A text without any is left as it is,
// so it stays the very bytes that were read.
QByteArray withoutCarriageReturns(QByteArray text, QList<Note> &notes)
{
    const QByteArrayView view(text);
    qsizetype line = 1;
    qsizetype counted = 0; // line feeds before this position are counted in `line`
    qsizetype first = view.indexOf(kCarriageReturnByte);
    if (first < 0)
        return text;
    for (qsizetype at = first; at >= 0; at = view.indexOf(kCarriageReturnByte, at + 1)) {
        const qsizetype next = at + 1;
        if (next < view.size() && view[next] != kCarriageReturnByte
            && view[next] != kLineFeedByte) {
            line += view.sliced(counted, at - counted).count(kLineFeedByte);
            counted = at;
            notes.append({line, NoteKind::LoneCarriageReturn});
        }
    }
    text.removeIf([](char c) { return c == kCarriageReturnByte; });
    return text;
}

// What an editor writes first when it saves "UTF-8 with BOM". The format knows nothing of it: its
// bytes are characters of the first line like any others.
constexpr QByteArrayView kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// A stop asked for during a scan is seen within a millisecond or so.
constexpr qsizetype kLinesBetweenStopChecks = 16384;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A line that a reader would take for a comment or a header, but that starts with blanks.
bool hasIndentedMark(QLatin1StringView line)
{
    if (line.isEmpty() || !isBlank(line.front()))
        return false;
    const auto mark = std::find_if_not(
        line.begin(), line.end(), [](char c) { return isBlank(QLatin1Char(c)); });
    return mark != line.end()
        && (QLatin1Char(*mark) == kCommentMark || QLatin1Char(*mark) == kHeaderMark);
}

// Digits only, the characters a channel line's value is read from. An empty line is the spacer
// the format asks for, and is not one.
bool isDigitRow(QLatin1StringView line)
{
    return !line.isEmpty()
        && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A byte search: a Latin-1 view's own search for a character takes several times as long.
bool holdsSeparator(QLatin1StringView line)
{
    return QByteArrayView(line.data(), line.size()).contains(kSeparatorByte);
}

} // namespace

Pattern scan(QByteArray content, const std::stop_token &stop)
{
    Pattern p;
    p.text = withoutCarriageReturns(std::move(content), p.notes);

    if (p.text.startsWith(kUtf8ByteOrderMark)) {
        const QByteArrayView after = QByteArrayView(p.text).sliced(kUtf8ByteOrderMark.size());
        if (after.startsWith(kCommentMark.toLatin1()))
            p.notes.append({1, NoteKind::CommentAfterByteOrderMark});
        else if (after.startsWith(kHeaderMark.toLatin1()))
            p.notes.append({1, NoteKind::HeaderAfterByteOrderMark});
    }

    // Hardly a file holds the separator: one search of the whole text spares asking four lines of
    // every frame.
    const bool anySeparator = QByteArrayView(p.text).contains(kSeparatorByte);
    LineCursor lines(p.text);
    Positions headerStarts;
    qsizetype number = 0; // of the line taken last
    const auto take = [&] {
        ++number;
        return lines.next();
    };
    for (qsizetype walked = 1; !lines.atEnd(); ++walked) {
        if (walked % kLinesBetweenStopChecks == 0)
            throwIfStopped(stop);
        const qsizetype start = lines.position();
        const QLatin1StringView line = take();
        if (line.startsWith(kCommentMark)) {
            p.commentStarts.append(start);
        } else if (line.startsWith(kHeaderMark)) {
            const qsizetype frame = headerStarts.size() + 1;
            const qsizetype header = number;
            if (anySeparator && holdsSeparator(line))
                p.notes.append({number, NoteKind::SeparatorInLine, frame});
            p.frameEntries.append(p.commentStarts.size() + headerStarts.size());
            headerStarts.append(start);

            // Lines past the end read as empty, like fields that do not exist.
            bool missing = false;
            for (qsizetype k = 0; k < kChannels; ++k) {
                missing = missing || lines.atEnd();
                const QLatin1StringView channel = take();
                if (anySeparator && holdsSeparator(channel))
                    p.notes.append({number, NoteKind::SeparatorInLine, frame});
            }
            if (missing)
                p.notes.append({header, NoteKind::MissingChannels, frame});

            // The block's last line is passed over whatever it holds.
            if (!lines.atEnd()) {
                const QLatin1StringView passed = take();
                if (passed.startsWith(kCommentMark))
                    p.notes.append({number, NoteKind::SkippedComment, frame});
                else if (passed.startsWith(kHeaderMark))
                    p.notes.append({number, NoteKind::SkippedHeader, frame});
                else if (isDigitRow(passed))
                    p.notes.append({number, NoteKind::SkippedChannelLine, frame});
            }
        } else if (hasIndentedMark(line)) {
            p.notes.append({number, NoteKind::IndentedMark});
        }
    }
    // The records are made from the text when asked for: it is shared, not copied.
    p.frames = FrameRecords(p.text, std::move(headerStarts));

    // The carriage returns were noted in the first pass, and a frame's missing channel lines are
    // noted at its header once its channel lines have been looked at: put them all in line order.
    std::stable_sort(p.notes.begin(), p.notes.end(),
        [](const Note &a, const Note &b) { return a.line < b.line; });
    return p;
}

QString InfoEntries::next()
{
    const bool isFrame = frame < pattern.frames.size() && pattern.frameEntries.at(frame) == entry;
    ++entry;
    if (isFrame)
        return pattern.frames.at(frame++);
    LineCursor line(QByteArrayView(pattern.text).sliced(pattern.commentStarts.at(comment++)));
    return line.next();
}

qsizetype HeaderLines::next()
{
    const qsizetype start = pattern.frames.headerStart(frame++);
    line += QByteArrayView(pattern.text).sliced(counted, start - counted).count(kLineFeedByte);
    counted = start;
    return line;
}

QString infoText(const Pattern &pattern)
{
    QString text;
    for (InfoEntries entries(pattern); !entries.atEnd();) {
        text += entries.next();
        text += kEntryEnd;
    }
    return text;
}

} // namespace pattern
