// SPDX-License-Identifier: MIT
// The fields of a text cut at a delimiter: the pieces between delimiters (compared without
// regard to case), empty ones included. An empty text has no field; an empty delimiter cuts
// nothing, so the whole text is one field.
#pragma once

#include <QStringView>

namespace pattern {

// Walks the fields one after the other, so that a caller going through a whole text cuts it
// once instead of once per field asked for. (qTokenize does the cutting too, but gives an empty
// text one empty field and cuts between every character at an empty delimiter.)
class FieldCursor
{
public:
    FieldCursor(QStringView text, QStringView delim)
        : text(text), delim(delim), done(text.isEmpty())
    { }

    bool atEnd() const { return done; }

    // The next field, or the empty text once every field has been taken.
    QStringView next()
    {
        if (done)
            return {};
        const qsizetype at = delim.isEmpty() ? -1 : text.indexOf(delim, pos, Qt::CaseInsensitive);
        if (at < 0) {
            done = true;
            return text.sliced(pos);
        }
        const QStringView field = text.sliced(pos, at - pos);
        pos = at + delim.size();
        return field;
    }

private:
    QStringView text;
    QStringView delim;
    qsizetype pos = 0;
    bool done;
};

// Field number n (from 1); the empty text when there is no such field.
QStringView getField(QStringView text, QStringView delim, qsizetype n);
qsizetype countFields(QStringView text, QStringView delim);

} // namespace pattern
