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
    const auto wholeMs = std::chrono::floor<milliseconds>(now);
    // Each side is reduced on its own before the difference is taken, so that a reading and an
    // epoch far apart cannot overflow.
    const milliseconds into = floorMod(
        floorMod(wholeMs.time_since_epoch(), cycle) - floorMod(epoch.time_since_epoch(), cycle),
        cycle);
    return {into, now - wholeMs};
}

} // namespace playback
