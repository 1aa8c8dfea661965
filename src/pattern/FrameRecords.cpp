// SPDX-License-Identifier: MIT
#include "pattern/FrameRecords.h"

#include "pattern/PatternFormat.h"
#include "pattern/TextFields.h"

namespace pattern {

FrameRecords::FrameRecords(QByteArray text, Positions headerStarts)
    : text(std::move(text)), headerStarts(std::move(headerStarts))
{ }

QString FrameRecords::at(qsizetype i) const
{
    LineCursor lines(QByteArrayView(text).sliced(headerStarts.at(i)));
    QString record;
    for (qsizetype line = 0; line < 1 + kChannels; ++line) { // the header and the channel lines
        record += lines.next();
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
