// SPDX-License-Identifier: MIT
// Positions that only grow (where chosen lines of a pattern text start, where the frames stand
// among the info text's entries), held in about a byte each.
#pragma once

#include <QList>

#include <cstdint>
#include <utility>

namespace pattern {

// The lines of a dense pattern stand a few dozen bytes apart, and its frames one or two entries:
// each position is kept as its step from the one before, a byte, with the position in full every
// kBlock and wherever the step does not fit. A full position each would cost a pattern of short
// frames a quarter of the file again or more, for any file size. Copies share the lists.
class Positions
{
public:
    // `position` is not below the one appended last.
    void append(qsizetype position);

    qsizetype size() const { return steps.size(); }
    bool isEmpty() const { return steps.isEmpty(); }
    // Position number i (from 0): at most kBlock - 1 steps added up.
    qsizetype at(qsizetype i) const;
    // The same, or `fallback` where there is no position number i.
    qsizetype value(qsizetype i, qsizetype fallback = 0) const
    {
        return i >= 0 && i < size() ? at(i) : fallback;
    }

private:
    static constexpr qsizetype kBlock = 32;
    // A step this large or larger is not a step: the position is in `far`.
    static constexpr std::uint8_t kFar = 255;

    QList<qsizetype> blockStarts; // positions number 0, kBlock, 2 * kBlock...
    // By number: the step from the position before; kFar when it does not fit, and at a block's
    // first, which is in blockStarts.
    QList<std::uint8_t> steps;
    QList<std::pair<qsizetype, qsizetype>> far; // (number, position), by number
    qsizetype last = 0;
};

} // namespace pattern
