// SPDX-License-Identifier: MIT
// Walking the fields of a text cut at a delimiter, one after the other. The text-field functions
// and the loader share it; the loader walks a whole pattern file once instead of asking for each
// line by number, which would cut the file again for every line.
#pragma once

#include <QStringView>

namespace pattern {

// Fields are the pieces between delimiters (compared without regard to case), empty ones
// included; an empty text has none. An empty delimiter cuts nothing: the whole text is one field.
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

} // namespace pattern
