// SPDX-License-Identifier: MIT
// What a pattern file's author should know: every place where the player will play something
// other than what the file seems to say, taken from the notes of the scan and of the decoding
// that the player itself uses.
#pragma once

#include "pattern/PatternScan.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace playback {

struct Finding
{
    qsizetype line; // as the scan counts lines, from 1
    QString text; // one line: what the player will do, and how to mend the file
};

struct Report
{
    // The first findings, in line order, as many as were asked for; none for a pattern that plays
    // as it reads.
    QList<Finding> findings;
    qsizetype count = 0; // all the findings, kept or not
    // What the pattern holds and how long one pass takes as played, durations after the floor:
    // "14 frames, 1 comment, one cycle 2.800 s".
    QString summary;
    std::chrono::milliseconds cycleLength {0}; // the same, for the player
};

// Decodes each frame once for both. Keeps the first `kept` findings and counts the others: a
// large pattern can have a finding on every line, and their texts would take many times the
// pattern's memory. `each`, when given, is handed every finding, in line order, as it is found.
// Throws pattern::Abandoned soon after `stop` is asked for.
Report report(const pattern::Pattern &pattern, qsizetype kept,
    const std::function<void(const Finding &)> &each = {}, const std::stop_token &stop = {});

} // namespace playback
