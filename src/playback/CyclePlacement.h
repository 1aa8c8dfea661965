// SPDX-License-Identifier: MIT
// Where a cycle placed on the wall clock stands at a given time: players whose clocks agree find
// the same point, however many there are and whenever each was started.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace playback {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Wall-clock readings: nanoseconds since the Unix epoch (1970-01-01 00:00 UTC), as
// CLOCK_REALTIME gives them; they reach the year 2262.
using WallTime = std::chrono::sys_time<nanoseconds>;
// The wall-clock time a pass over the list begins at, in whole milliseconds (frame boundaries
// are whole milliseconds apart).
using CycleEpoch = std::chrono::sys_time<milliseconds>;

// A point in one pass over a list. Frames last whole milliseconds, so the point is kept as the
// whole milliseconds since the pass began and the nanoseconds past them: a pass may last
// longer than 64 bits of nanoseconds hold (a few hundred years), none lasts longer than 64 bits
// of milliseconds.
struct CyclePoint
{
    milliseconds into {0}; // from 0 to the cycle length, excluded
    nanoseconds past {0}; // from 0 to a millisecond, excluded
    friend bool operator==(const CyclePoint &, const CyclePoint &) = default;
};

// Where a cycle of length `cycle` (more than zero), whose passes begin at `epoch` + n x `cycle`
// for every whole n, stands at `now`; before the epoch as after it. Any readings and epochs
// within their types: nothing overflows.
CyclePoint cyclePoint(WallTime now, CycleEpoch epoch, milliseconds cycle);

// Where a pass of one item stands within its turn.
struct TurnPoint
{
    qsizetype pass = 0; // the passes of the turn before this one
    milliseconds into {0}; // from 0 to the item's length, excluded
};

// One item's turn in a list's cycle: `passes` passes of the item's `length`, from `offset` into
// each pass over the list, which lasts `period`.
struct Turn
{
    milliseconds offset {0};
    milliseconds length {0}; // more than zero
    qsizetype passes = 1;
    milliseconds period {0};

    // Where the turn stands at `into` a pass over the list; nothing when it is not its turn.
    std::optional<TurnPoint> at(milliseconds into) const;
    // How long from `point` of a pass over the list until the turn next begins: more than zero
    // when it is not its turn.
    nanoseconds until(CyclePoint point) const;
    friend bool operator==(const Turn &, const Turn &) = default;
};

// A list's cycle: its items in order, each `passes` passes of its own length, their sum one pass
// over the list. Every player that knows the same lengths finds the same item and frame at the
// same moment. An item of length 0 (one that cannot be played) has no turn.
class ListCycle
{
public:
    // Nothing when the passes add up to more than milliseconds can count (hundreds of millions
    // of years): no clock could place it.
    static std::optional<ListCycle> make(std::vector<milliseconds> lengths, qsizetype passes);

    // One pass over the list; 0 when no item has a turn.
    milliseconds length() const { return total; }
    const std::vector<milliseconds> &lengths() const { return itemLengths; }
    // Item i's turn (i from 0); nothing for an item with none.
    std::optional<Turn> turn(qsizetype i) const;
    // The item whose turn holds `into` a pass over the list (from 0 to length(), excluded);
    // -1 when no item has a turn.
    qsizetype itemAt(milliseconds into) const;
    // The first item after item i, round the end of the list, that has a turn: i itself when no
    // other has one, -1 when none has.
    qsizetype after(qsizetype i) const;

    friend bool operator==(const ListCycle &, const ListCycle &) = default;

private:
    ListCycle() = default;

    std::vector<milliseconds> itemLengths;
    std::vector<milliseconds> offsets; // where each item's turn begins in a pass over the list
    qsizetype passesEach = 1;
    milliseconds total {0};
};

} // namespace playback
