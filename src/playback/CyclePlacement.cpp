// SPDX-License-Identifier: MIT
#include "playback/CyclePlacement.h"

#include <algorithm>
#include <iterator>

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

std::optional<TurnPoint> Turn::at(milliseconds into) const
{
    if (into < offset || length <= milliseconds::zero())
        return std::nullopt;
    const milliseconds in = into - offset;
    const milliseconds::rep pass = in / length;
    if (pass >= passes)
        return std::nullopt;
    return TurnPoint {qsizetype(pass), in % length};
}

nanoseconds Turn::until(CyclePoint point) const
{
    const milliseconds ahead = floorMod(offset - point.into, period);
    return (ahead > milliseconds::zero() ? ahead : period) - point.past;
}

std::optional<ListCycle> ListCycle::make(std::vector<milliseconds> lengths, qsizetype passes)
{
    ListCycle cycle;
    cycle.passesEach = std::max<qsizetype>(passes, 1);
    cycle.offsets.reserve(lengths.size());
    milliseconds::rep sum = 0;
    for (const milliseconds length : lengths) {
        cycle.offsets.push_back(milliseconds(sum));
        milliseconds::rep turn = 0;
        if (length < milliseconds::zero()
            || __builtin_mul_overflow(length.count(), cycle.passesEach, &turn)
            || __builtin_add_overflow(sum, turn, &sum))
            return std::nullopt;
    }
    cycle.itemLengths = std::move(lengths);
    cycle.total = milliseconds(sum);
    return cycle;
}

std::optional<Turn> ListCycle::turn(qsizetype i) const
{
    if (i < 0 || i >= qsizetype(itemLengths.size())
        || itemLengths[size_t(i)] <= milliseconds::zero())
        return std::nullopt;
    return Turn {offsets[size_t(i)], itemLengths[size_t(i)], passesEach, total};
}

qsizetype ListCycle::itemAt(milliseconds into) const
{
    if (total <= milliseconds::zero())
        return -1;
    // The last turn to begin at or before the point: an item with no turn begins where the next
    // one does, or at the end of the pass.
    const auto after = std::upper_bound(offsets.begin(), offsets.end(), into);
    return std::max<qsizetype>(0, qsizetype(std::distance(offsets.begin(), after)) - 1);
}

qsizetype ListCycle::after(qsizetype i) const
{
    const auto n = qsizetype(itemLengths.size());
    for (qsizetype step = 1; step <= n; ++step) {
        const qsizetype candidate = (i + step) % n;
        if (itemLengths[size_t(candidate)] > milliseconds::zero())
            return candidate;
    }
    return -1;
}

} // namespace playback
