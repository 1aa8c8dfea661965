// SPDX-License-Identifier: MIT
// The info box: a multi-line text box that shows what a pattern file holds.
#pragma once

#include <QPlainTextEdit>

// Its text is set and read in the loader's form: entries ending in CR LF, frame records with the
// backspace character (code 8) between their lines. On screen each entry is a line of its own and
// each separator shows as a visible symbol, so a reader sees where the lines of a frame meet.
// Neither CR, LF, the line breaks used on screen nor the symbol can stand inside an entry (a
// pattern file's characters are all below 256), so the text reads back unchanged.
class InfoBox final : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr QChar kSeparatorSymbol {0x2502}; // BOX DRAWINGS LIGHT VERTICAL

    explicit InfoBox(QWidget *parent = nullptr);

    void setText(QString text);
    QString Text() const;
};
