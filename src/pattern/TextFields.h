// SPDX-License-Identifier: MIT
// The fields of a text cut at a delimiter: the pieces between delimiters (compared without
// regard to case), empty ones included. An empty text has no field; an empty delimiter cuts
// nothing, so the whole text is one field.
#pragma once

#include "pattern/PatternFormat.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

#include <algorithm>
#include <cstring>

namespace pattern {

// Walks the fields one after the other, so that a caller going through a whole text cuts it
// once instead of once per field asked for. (qTokenize does the cutting too, but gives an empty
// text one empty field and cuts between every character at an empty delimiter.)
class FieldCursor
{
public:
    FieldCursor(QStringView text, QStringView delim)
        : text(text), delim(delim), caseless(isCaseless(delim)), done(text.isEmpty())
    { }

    bool atEnd() const { return done; }

    // The next field, or the empty text once every field has been taken.
    QStringView next()
    {
        if (done)
            return {};
        const qsizetype at = delim.isEmpty() ? -1
            : caseless                       ? find(delim.front())
                                             : text.indexOf(delim, pos, Qt::CaseInsensitive);
        if (at < 0) {
            done = true;
            return text.sliced(pos);
        }
        const QStringView field = text.sliced(pos, at - pos);
        pos = at + delim.size();
        return field;
    }

private:
    // One ASCII character that is not a letter, as the format's separator and duration mark
    // are: no character folds to it, so the plain search finds what the caseless one would, and
    // many times faster over a large pattern's records.
    static bool isCaseless(QStringView delim)
    {
        if (delim.size() != 1)
            return false;
        const char16_t c = delim.front().unicode();
        return c < 128 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
    }
    // Where c stands from pos on, or -1. Fields are short: a loop the compiler sees through
    // beats a library call per field.
    qsizetype find(QChar c) const
    {
        const auto at = std::find(text.begin() + pos, text.end(), c);
        return at == text.end() ? -1 : at - text.begin();
    }

    QStringView text;
    QStringView delim;
    bool caseless;
    qsizetype pos = 0;
    bool done;
};

// The same walk over the lines of a pattern text held as bytes, one Latin-1 character each, cut
// at line feeds with no regard to case (there is none): the scan's and the records' way through
// a text that is kept at one byte a character.
class LineCursor
{
public:
    explicit LineCursor(QByteArrayView text) : text(text), done(text.isEmpty()) { }

    bool atEnd() const { return done; }
    // Where the next line starts.
    qsizetype position() const { return pos; }

    // The next line, or the empty text once every line has been taken.
    QLatin1StringView next()
    {
        if (done)
            return {};
        // memchr itself: the view's search adds a call and checks per line of a large pattern.
        const auto *feed = static_cast<const char *>(
            std::memchr(text.data() + pos, kLineFeedByte, size_t(text.size() - pos)));
        const qsizetype at = feed ? feed - text.data() : -1;
        const qsizetype end = at < 0 ? text.size() : at;
        const QLatin1StringView line(text.data() + pos, end - pos);
        done = at < 0;
        pos = end + 1;
        return line;
    }

private:
    QByteArrayView text;
    qsizetype pos = 0;
    bool done;
};

// Field number n (from 1); the empty text when there is no such field.
QStringView getField(QStringView text, QStringView delim, qsizetype n);
qsizetype countFields(QStringView text, QStringView delim);

} // namespace pattern
