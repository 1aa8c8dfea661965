// SPDX-License-Identifier: MIT
#include "ui/InfoBox.h"

namespace {

constexpr QChar kSeparator {8};
const QString kLineEnd = QStringLiteral("\r\n");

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
    // Taken by value and changed in place: for a large pattern this text is the size of the file.
    if (text.endsWith(kLineEnd))
        text.chop(kLineEnd.size());
    text.replace(kLineEnd, QStringLiteral("\n")).replace(kSeparator, kSeparatorSymbol);
    setPlainText(text);
}

QString InfoBox::Text() const
{
    // toRawText(), not toPlainText(): the latter turns a no-break space (byte 160) into a space.
    QString text = document()->toRawText();
    if (text.isEmpty())
        return text;
    text.replace(QChar::ParagraphSeparator, kLineEnd).replace(kSeparatorSymbol, kSeparator);
    return text + kLineEnd;
}
