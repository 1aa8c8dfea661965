// SPDX-License-Identifier: MIT
// Where chosen lines of a pattern text start (each frame's header, each comment), held in about
// a byte a line.
#pragma once

#include <QList>

#include <cstdint>
#include <utility>

namespace pattern {

// The starts only grow, and the lines of a dense pattern stand a few dozen bytes apart: each
// start is kept as its step from the one before, a byte, with the start in full every kBlock
// lines and wherever the step does not fit. A full position per line would cost a pattern of
// short frames a quarter of the file again, for any file size. Copies share the lists.
class LineStarts
{
public:
    // `start` is not before the one appended last.
    void append(qsizetype start);

    qsizetype size() const { return steps.size(); }
    bool isEmpty() const { return steps.isEmpty(); }
    // Start number i (from 0): at most kBlock - 1 steps added up.
    qsizetype at(qsizetype i) const;

private:
    static constexpr qsizetype kBlock = 32;
    // A step this large or larger is not a step: the start is in `far`.
    static constexpr std::uint8_t kFar = 255;

    QList<qsizetype> blockStarts; // starts number 0, kBlock, 2 * kBlock...
    // By number: the step from the start before; kFar when it does not fit, and at a block's
    // first, which is in blockStarts.
    QList<std::uint8_t> steps;
    QList<std::pair<qsizetype, qsizetype>> far; // (number, start), by number
    qsizetype last = 0;
};

} // namespace pattern
