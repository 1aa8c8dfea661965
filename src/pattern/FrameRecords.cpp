// SPDX-License-Identifier: MIT
#include "pattern/FrameRecords.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

#include <algorithm>
#include <array>

namespace pattern {

FrameRecords::FrameRecords(QByteArray text, Positions headerStarts)
    : text(std::move(text)), headerStarts(std::move(headerStarts))
{ }

FrameRecords::Lines FrameRecords::lines(qsizetype i) const
{
    LineCursor cursor(QByteArrayView(text).sliced(headerStarts.at(i)));
    Lines lines;
    for (QLatin1StringView &line : lines)
        line = cursor.next();
    return lines;
}

void FrameRecords::read(qsizetype i, QString &record) const
{
    const Lines parts = lines(i);
    qsizetype length = 0;
    for (const QLatin1StringView part : parts)
        length += part.size() + 1;
    // Widened in a plain loop into memory that serves again: a large pattern's check makes one
    // record per frame, and appending piece by piece cost it more than the rest of the record.
    record.resize(length);
    QChar *out = record.data();
    for (const QLatin1StringView part : parts) {
        out = std::transform(
            part.begin(), part.end(), out, [](char c) { return QChar(QLatin1Char(c)); });
        *out++ = kSeparator;
    }
}

qsizetype FrameRecords::reach(qsizetype i) const
{
    const qsizetype end = i + 1 < size() ? headerStarts.at(i + 1) : text.size();
    return end - headerStarts.at(i);
}

QStringList FrameRecords::toList() const
{
    QStringList records;
    records.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        records.append(at(i));
    return records;
}

} // namespace pattern
