// SPDX-License-Identifier: MIT
// Where a cycle placed on the wall clock stands at a given time: players whose clocks agree find
// the same point, however many there are and whenever each was started.
#pragma once

#include <chrono>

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

} // namespace playback
