// SPDX-License-Identifier: MIT
#include "ui/InfoBox.h"

#include "pattern/PatternFormat.h"

#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>

#include <algorithm>
#include <optional>

namespace {

using pattern::kCarriageReturn;
using pattern::kEntryEnd;
using pattern::kLineFeed;
using pattern::kSeparator;
// Entries are grouped into blocks of the text document, with line separators between the
// entries of a block. A block per entry costs the document a hundred-odd bytes and a slower
// insert each, which for a pattern of a million frames is most of the load's time and memory;
// a block of 32 entries is still small to lay out.
constexpr int kEntriesPerBlock = 32;
constexpr int kScrollSteps = 8;
// Entries longer than this are shown shortened, with a mark that says how long they are. The
// mark fits in the room it leaves, so the text still only shrinks.
constexpr qsizetype kLongestEntry = 4096;
constexpr qsizetype kShortenedRoom = 64;
constexpr int kMarkAlpha = 70;

} // namespace

InfoBox::InfoBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A pattern can hold thousands of entries; the box must not grab Tab and trap the focus.
    setTabChangesFocus(true);
    document()->setUndoRedoEnabled(false);
}

namespace {

// A comment written in UTF-8 arrives as one Latin-1 character per byte ("# GrÃ¼n"). If its bytes
// are valid UTF-8 with at least one character beyond ASCII, the decoded text, for display only.
std::optional<QString> asUtf8(QStringView comment)
{
    const bool ascii
        = std::all_of(comment.begin(), comment.end(), [](QChar c) { return c < u'\x80'; });
    if (ascii)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(comment.toLatin1());
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

void InfoBox::setText(QString text)
{
    // Taken by value and rewritten in place: for a large pattern this text is the size of the
    // file. Every entry end becomes one line break, a decoded comment is never longer than its
    // bytes and a shortened entry never longer than it was, so the text only shrinks.
    utf8Entries.clear();
    mark = {};
    marked = -1;
    setExtraSelections({});
    if (text.endsWith(kEntryEnd))
        text.chop(kEntryEnd.size());
    QChar *const begin = text.data();
    const qsizetype size = text.size();
    qsizetype out = 0;
    qsizetype entry = 0;
    for (qsizetype in = 0; in < size; ++entry) {
        qsizetype end = QStringView(text).indexOf(kEntryEnd, in);
        if (end < 0)
            end = size;
        const QStringView current(begin + in, end - in);
        const bool tooLong = current.size() > kLongestEntry;
        const std::optional<QString> decoded = !tooLong && current.startsWith(pattern::kCommentMark)
            ? asUtf8(current)
            : std::nullopt;
        if (decoded) {
            utf8Entries.append(entry);
            std::copy(decoded->cbegin(), decoded->cend(), begin + out);
            out += decoded->size();
        } else {
            // The text layout takes time with the square of a line's length: a line of a
            // megabyte would freeze the window for a minute, and a gigabyte crash it. Only the
            // display is shortened; the frame records and the pattern text keep the whole line.
            const QStringView shown
                = tooLong ? current.first(kLongestEntry - kShortenedRoom) : current;
            for (const QChar c : shown)
                begin[out++] = (c == kSeparator) ? kSeparatorSymbol : c;
            if (tooLong) {
                const QString note
                    = tr(" … [%1 characters, shortened for display]").arg(current.size());
                std::copy(note.cbegin(), note.cend(), begin + out);
                out += note.size();
            }
        }
        if (end < size)
            begin[out++] = ((entry + 1) % kEntriesPerBlock == 0) ? QChar(QChar::ParagraphSeparator)
                                                                 : QChar(QChar::LineSeparator);
        in = end + kEntryEnd.size();
    }
    text.truncate(out);
    setPlainText(text);
}

QString InfoBox::Text() const
{
    // toRawText(), not toPlainText(): the latter turns a no-break space (byte 160) into a space.
    QString text = document()->toRawText();
    if (text.isEmpty())
        return text;
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = kLineFeed;
        else if (c == kSeparatorSymbol)
            c = kSeparator;
    }
    QStringList entries = text.split(kLineFeed);
    // Comments shown decoded from UTF-8 go back to their bytes, one character each.
    for (const qsizetype entry : utf8Entries)
        entries[entry] = QString::fromLatin1(entries[entry].toUtf8());
    const QString entryEnd = kEntryEnd.toString();
    return entries.join(entryEnd) + entryEnd;
}

void InfoBox::markEntry(qsizetype entry)
{
    if (entry == marked)
        return; // a one-frame pattern marks the same entry at every tick: nothing to redraw
    marked = entry;
    // Kept in view while the user has not scrolled the last mark out of sight.
    const bool following = mark.isNull() || viewport()->rect().intersects(cursorRect(mark));
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = document()->findBlockByNumber(int(entry / kEntriesPerBlock));
    if (entry >= 0 && block.isValid()) {
        const QString lines = block.text();
        qsizetype start = 0;
        for (qsizetype k = 0; k < entry % kEntriesPerBlock && start >= 0; ++k) {
            start = lines.indexOf(QChar(QChar::LineSeparator), start);
            start = start < 0 ? -1 : start + 1;
        }
        if (start >= 0) {
            qsizetype end = lines.indexOf(QChar(QChar::LineSeparator), start);
            if (end < 0)
                end = lines.size();
            QTextCursor cursor(document());
            cursor.setPosition(block.position() + int(start));
            cursor.setPosition(block.position() + int(end), QTextCursor::KeepAnchor);
            QTextEdit::ExtraSelection selection;
            selection.cursor = cursor;
            // The selection's colour, faint: a mark, not a selection of the user's.
            QColor colour = palette().color(QPalette::Highlight);
            colour.setAlpha(kMarkAlpha);
            selection.format.setBackground(colour);
            selection.format.setProperty(QTextFormat::FullWidthSelection, true);
            marks.append(selection);
            mark = QTextCursor(document());
            mark.setPosition(block.position() + int(start));
        }
    }
    setExtraSelections(marks);
    if (following && !mark.isNull())
        keepInView(mark);
}

void InfoBox::keepInView(const QTextCursor &at)
{
    // The scroll bar counts lines; a few steps bring even a long wrapped entry into view.
    QScrollBar *const bar = verticalScrollBar();
    const int line = std::max(1, fontMetrics().lineSpacing());
    for (int step = 0; step < kScrollSteps; ++step) {
        const QRect where = cursorRect(at);
        int lines = 0;
        if (where.bottom() > viewport()->height())
            lines = (where.bottom() - viewport()->height()) / line + 1;
        else if (where.top() < 0)
            lines = where.top() / line - 1;
        if (lines == 0)
            return;
        const int before = bar->value();
        bar->setValue(before + lines);
        if (bar->value() == before)
            return;
    }
}
