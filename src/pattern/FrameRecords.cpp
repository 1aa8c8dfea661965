// SPDX-License-Identifier: MIT
#include "pattern/FrameRecords.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

#include <array>

namespace pattern {

FrameRecords::FrameRecords(QByteArray text, Positions headerStarts)
    : text(std::move(text)), headerStarts(std::move(headerStarts))
{ }

QString FrameRecords::at(qsizetype i) const
{
    LineCursor lines(QByteArrayView(text).sliced(headerStarts.at(i)));
    std::array<QLatin1StringView, 1 + kChannels> parts; // the header and the channel lines
    qsizetype length = 0;
    for (QLatin1StringView &part : parts) {
        part = lines.next();
        length += part.size() + 1;
    }
    // Made in one allocation: a large pattern's check makes one record per frame.
    QString record;
    record.reserve(length);
    for (const QLatin1StringView part : parts) {
        record += part;
        record += kSeparator;
    }
    return record;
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
