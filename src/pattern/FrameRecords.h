// SPDX-License-Identifier: MIT
// The frame records of a pattern: each frame's header line and its three channel lines, each
// followed by the separator, as the player and the info box take them.
#pragma once

#include "pattern/PatternFormat.h"
#include "pattern/Positions.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

namespace pattern {

// A record is four consecutive lines of the pattern text, so the list keeps the text (shared with
// whoever else holds it, not copied) and where each frame's header line starts, and makes a
// record when one is asked for. A pattern of millions of short frames would otherwise hold a
// string of its own per frame, several times the size of the file.
class FrameRecords
{
public:
    FrameRecords() = default;
    // `text` is a pattern text without carriage returns (Latin-1 bytes); `headerStarts` the
    // position in it of each frame's header line, in file order.
    FrameRecords(QByteArray text, Positions headerStarts);

    qsizetype size() const { return headerStarts.size(); }
    bool isEmpty() const { return headerStarts.isEmpty(); }
    // Record number i (from 0). The lines past the end of the text are empty.
    QString at(qsizetype i) const
    {
        QString record;
        read(i, record);
        return record;
    }
    // The same into `record`, whose memory serves again: a check makes one record per frame.
    void read(qsizetype i, QString &record) const;
    // The header and the channel lines of record number i, as the text holds them.
    using Lines = std::array<QLatin1StringView, 1 + kChannels>;
    Lines lines(qsizetype i) const;
    QStringList toList() const;
    // Where record number i's header line starts in the text.
    qsizetype headerStart(qsizetype i) const { return headerStarts.at(i); }
    // How far record number i can reach: from its header line to the next record's, or to the
    // end of the text. Its lines are within, so it is known without making the record.
    qsizetype reach(qsizetype i) const;

private:
    QByteArray text;
    Positions headerStarts;
};

} // namespace pattern
