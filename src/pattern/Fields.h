// SPDX-License-Identifier: MIT
// Cutting a text into fields at a delimiter; shared by the text-field functions and the loader,
// which cuts a whole pattern file once instead of once per line.
#pragma once

#include <QList>
#include <QStringView>

namespace pattern {

// The pieces of text between delimiters (compared without regard to case), empty ones included;
// an empty text has none. An empty delimiter cuts nothing: the whole text is one field.
QList<QStringView> cutFields(QStringView text, QStringView delim);

// Field n (from 1) of the cut, or the empty text when there is no such field.
inline QStringView fieldAt(const QList<QStringView> &fields, qsizetype n)
{
    return (n >= 1 && n <= fields.size()) ? fields[n - 1] : QStringView();
}

} // namespace pattern
