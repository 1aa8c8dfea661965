// SPDX-License-Identifier: MIT
#include "playback/CyclePlacement.h"

namespace playback {

namespace {

// t modulo `cycle`, from 0 to `cycle` excluded, for t before zero too.
milliseconds floorMod(milliseconds t, milliseconds cycle)
{
    const milliseconds r = t % cycle;
    return r < milliseconds::zero() ? r + cycle : r;
}

} // namespace

CyclePoint cyclePoint(WallTime now, CycleEpoch epoch, milliseconds cycle)
{
    // The reading in whole milliseconds and the nanoseconds past them, rounded down, by division
    // alone: a conversion of the whole milliseconds back to nanoseconds could overflow.
    const nanoseconds since = now.time_since_epoch();
    milliseconds whole = std::chrono::duration_cast<milliseconds>(since);
    nanoseconds past = since % milliseconds(1);
    if (past < nanoseconds::zero()) {
        past += milliseconds(1);
        whole -= milliseconds(1);
    }
    // Each side is reduced on its own before the difference is taken, so that a reading and an
    // epoch far apart cannot overflow.
    const milliseconds into
        = floorMod(floorMod(whole, cycle) - floorMod(epoch.time_since_epoch(), cycle), cycle);
    return {into, past};
}

} // namespace playback
