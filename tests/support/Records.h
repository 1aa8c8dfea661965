// SPDX-License-Identifier: MIT
// Frame records and info text written out by hand, the way the scan writes them, for the tests
// to compare with.
#pragma once

#include "pattern/PatternFormat.h"

#include <QStringList>

namespace records {

// The lines of a frame, each followed by the separator.
inline QString record(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + pattern::kSeparator;
    return text;
}

inline QString record(
    const QString &header, const QString &c1, const QString &c2, const QString &c3)
{
    return record(QStringList {header, c1, c2, c3});
}

// The info text of these entries: each followed by the entry end.
inline QString entries(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + pattern::kEntryEnd.toString();
    return text;
}

} // namespace records
