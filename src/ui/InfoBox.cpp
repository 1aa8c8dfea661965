// SPDX-License-Identifier: MIT
#include "ui/InfoBox.h"

#include "pattern/PatternFormat.h"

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

} // namespace

InfoBox::InfoBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A pattern can hold thousands of entries; the box must not grab Tab and trap the focus.
    setTabChangesFocus(true);
    document()->setUndoRedoEnabled(false);
}

void InfoBox::setText(QString text)
{
    // Taken by value and rewritten in place: for a large pattern this text is the size of the
    // file. Every CR LF becomes one line break, so the text only shrinks.
    if (text.endsWith(kEntryEnd))
        text.chop(kEntryEnd.size());
    QChar *const begin = text.data();
    const qsizetype size = text.size();
    qsizetype out = 0;
    int entries = 0;
    for (qsizetype in = 0; in < size; ++in) {
        const QChar c = begin[in];
        if (c == kCarriageReturn && in + 1 < size && begin[in + 1] == kLineFeed) {
            ++in;
            begin[out++] = (++entries % kEntriesPerBlock == 0) ? QChar(QChar::ParagraphSeparator)
                                                               : QChar(QChar::LineSeparator);
        } else {
            begin[out++] = (c == kSeparator) ? kSeparatorSymbol : c;
        }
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
    const QString entryEnd = kEntryEnd.toString();
    text.replace(kLineFeed, entryEnd);
    return text + entryEnd;
}
