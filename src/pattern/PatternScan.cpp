// SPDX-License-Identifier: MIT
#include "pattern/PatternScan.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

#include <algorithm>

namespace pattern {

namespace {

// Removes every carriage return and notes those that join two lines: the last of a run that is
// followed by neither a line feed nor the end of the text. The search and the removal are Qt's
// vectorised ones; only the carriage returns themselves are looked at one by one.
QString withoutCarriageReturns(QString text, QList<Note> &notes)
{
    const QStringView view(text);
    qsizetype line = 1;
    qsizetype counted = 0; // line feeds before this position are counted in `line`
    for (qsizetype at = view.indexOf(kCarriageReturn); at >= 0;
         at = view.indexOf(kCarriageReturn, at + 1)) {
        const qsizetype next = at + 1;
        if (next < view.size() && view[next] != kCarriageReturn && view[next] != kLineFeed) {
            line += view.sliced(counted, at - counted).count(kLineFeed);
            counted = at;
            notes.append({line, NoteKind::LoneCarriageReturn});
        }
    }
    text.remove(kCarriageReturn);
    return text;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A line that a reader would take for a comment or a header, but that starts with blanks.
bool hasIndentedMark(QStringView line)
{
    if (line.isEmpty() || !isBlank(line.front()))
        return false;
    const auto mark = std::find_if_not(line.begin(), line.end(), isBlank);
    return mark != line.end() && (*mark == kCommentMark || *mark == kHeaderMark);
}

} // namespace

Pattern scan(QByteArray content)
{
    Pattern p;
    // Latin-1 maps every byte to the character of the same code, so all 256 survive.
    p.text = withoutCarriageReturns(QString::fromLatin1(content), p.notes);
    content = QByteArray();

    FieldCursor lines(p.text, QStringView(&kLineFeed, 1));
    QList<qsizetype> headerStarts;
    qsizetype number = 0; // of the line taken last
    const auto take = [&] {
        ++number;
        return lines.next();
    };
    while (!lines.atEnd()) {
        const QStringView line = take();
        if (line.startsWith(kCommentMark)) {
            p.commentStarts.append(line.data() - p.text.constData());
        } else if (line.startsWith(kHeaderMark)) {
            const qsizetype frame = headerStarts.size() + 1;
            const qsizetype header = number;
            if (line.contains(kSeparator))
                p.notes.append({number, NoteKind::SeparatorInLine, frame});
            p.frameEntries.append(p.commentStarts.size() + headerStarts.size());
            headerStarts.append(line.data() - p.text.constData());
            p.headerLines.append(header);

            // Lines past the end read as empty, like fields that do not exist.
            bool missing = false;
            for (qsizetype k = 0; k < kChannels; ++k) {
                missing = missing || lines.atEnd();
                if (take().contains(kSeparator))
                    p.notes.append({number, NoteKind::SeparatorInLine, frame});
            }
            if (missing)
                p.notes.append({header, NoteKind::MissingChannels, frame});

            // The block's last line is passed over whatever it holds.
            if (!lines.atEnd()) {
                const QStringView passed = take();
                if (passed.startsWith(kCommentMark))
                    p.notes.append({number, NoteKind::SkippedComment, frame});
                else if (passed.startsWith(kHeaderMark))
                    p.notes.append({number, NoteKind::SkippedHeader, frame});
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
    const QStringView rest = QStringView(pattern.text).sliced(pattern.commentStarts.at(comment++));
    const qsizetype end = rest.indexOf(kLineFeed);
    return (end < 0 ? rest : rest.first(end)).toString();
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
