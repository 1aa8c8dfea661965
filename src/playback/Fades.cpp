// SPDX-License-Identifier: MIT
#include "playback/Fades.h"

#include "playback/FrameDecoding.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace playback {

namespace {

using Clock = Crossfade::Clock;

// A byte's change is looked for this long after the moment worked out, so that the level has
// passed the rounding boundary rather than sitting on it.
constexpr Clock::duration kPastBoundary = std::chrono::microseconds(1);

} // namespace

QString fadeRefusal(double ms, std::chrono::milliseconds longest)
{
    // The limits apply before any rounding: with a longest of 2000, 2000.4 is refused although it
    // would round to 2000.
    if (std::isfinite(ms) && ms >= 0 && ms <= double(longest.count()))
        return {};
    return QCoreApplication::translate("playback::Fades", "a fade lasts from 0 to %1 ms: %2")
        .arg(longest.count())
        .arg(std::isfinite(ms) ? QString::number(ms, 'g', QLocale::FloatingPointShortest)
                               : QStringLiteral("not a number"));
}

std::variant<std::chrono::milliseconds, QString> fadeLength(
    double ms, std::chrono::milliseconds longest)
{
    if (QString why = fadeRefusal(ms, longest); !why.isEmpty())
        return why;
    // Halves round away from zero, so 1.5 gives 2 ms, and 0.4 gives 0, a cut.
    return std::chrono::milliseconds(std::llround(ms));
}

std::uint8_t byteOf(double level)
{
    // The clamp comes first because a value outside a byte's range would wrap in the cast. A half
    // rounds up, 127.5 to 128; nextChange() counts on these boundaries.
    return std::uint8_t(std::lround(std::clamp(level, 0.0, double(kLargestByte))));
}

Crossfade::Crossfade(
    const Levels &from, const Levels &to, Clock::time_point start, Clock::duration length)
    : fromLevels(from)
    , toLevels(to)
    , begin(start)
    , end(start + std::max(length, Clock::duration::zero()))
{ }

double Crossfade::progress(Clock::time_point now) const
{
    if (held)
        return heldAt;
    // Tested before the start and before the division: a fade of length zero has begin equal to
    // end and must give 1, not divide by zero.
    if (now >= end)
        return 1;
    if (now <= begin)
        return 0;
    return std::chrono::duration<double>(now - begin) / std::chrono::duration<double>(end - begin);
}

Clock::duration Crossfade::left(Clock::time_point now) const
{
    // While held, the time left does not depend on `now`: a fade of 1000 ms held at 0.25 has 750
    // ms left.
    if (held)
        return std::chrono::duration_cast<Clock::duration>((end - begin) * (1 - heldAt));
    // Before the start this includes the wait, so it can exceed the fade's own length.
    return std::max(Clock::duration::zero(), end - now);
}

Levels Crossfade::levelsAt(Clock::time_point now) const
{
    const double x = progress(now);
    Levels levels {};
    for (std::size_t k = 0; k < levels.size(); ++k)
        levels[k] = fromLevels[k] + (toLevels[k] - fromLevels[k]) * x;
    return levels;
}

pattern::FrameBytes Crossfade::bytesAt(Clock::time_point now) const
{
    const Levels levels = levelsAt(now);
    pattern::FrameBytes bytes {};
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = byteOf(levels[k]);
    return bytes;
}

std::optional<Clock::time_point> Crossfade::nextChange(Clock::time_point now) const
{
    if (held || now >= end)
        return std::nullopt;
    // Each level moves in a straight line from its `from` to its `to`: the next byte change of
    // a channel is where its level crosses the rounding boundary ahead of it.
    const Clock::time_point from = std::max(now, begin);
    // Before the start, `from` is the start itself, so the search begins at progress 0.
    const double x0 = progress(from);
    const Levels levels = levelsAt(from);
    Clock::time_point soonest = end;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const double span = toLevels[k] - fromLevels[k];
        // A channel that does not move has no next change, and its span could not be divided by.
        if (std::abs(span) < 1e-9)
            continue;
        const double rounded = byteOf(levels[k]);
        // From 0 to 10 with 3 shown, the boundary is 3.5 and x is 0.35: 350 ms into a fade of one
        // second. From 10 to 0 with 7 shown, it is 6.5, again x = 0.35; there 6.5 itself still
        // rounds to 7, so the moment must lie past the boundary.
        const double boundary = rounded + (span > 0 ? 0.5 : -0.5);
        const double x = std::max((boundary - fromLevels[k]) / span, x0);
        if (x >= 1)
            continue; // the byte it ends on is the one it shows now, or it changes at the end
        const auto at = begin + std::chrono::duration_cast<Clock::duration>((end - begin) * x)
            + kPastBoundary;
        soonest = std::min(soonest, at);
    }
    return std::max(soonest, now);
}

pattern::FrameBytes Crossfade::inOrder(
    const pattern::FrameBytes &shown, const pattern::FrameBytes &due, Clock::duration step) const
{
    pattern::FrameBytes next = due;
    // How many steps fit in the whole fade: 1000 ms at a step of 2 ms gives 500. A channel that
    // moves 200 levels is then slow enough to show each one, so with 10 shown and 13 due it sends
    // 11. In a 200 ms fade there are 100 steps, and 13 is sent at once.
    const double steps = std::chrono::duration<double>(end - begin) / step;
    for (std::size_t k = 0; k < next.size(); ++k) {
        const double levels = std::abs(toLevels[k] - fromLevels[k]);
        if (levels > steps || std::abs(int(due[k]) - int(shown[k])) <= 1)
            continue;
        next[k] = std::uint8_t(due[k] > shown[k] ? shown[k] + 1 : shown[k] - 1);
    }
    return next;
}

void Crossfade::hold(Clock::time_point now)
{
    if (held)
        return;
    // Must be read before `held` is set, since progress() returns heldAt from then on.
    heldAt = progress(now);
    held = true;
}

void Crossfade::go(Clock::time_point now)
{
    if (!held)
        return;
    const Clock::duration length = end - begin;
    // Moves the start back so that progress at `now` equals heldAt: 1000 ms held at 0.25 gets a
    // start 250 ms ago and an end 750 ms ahead. A fade held before its start begins now; the rest
    // of its wait is dropped.
    begin = now - std::chrono::duration_cast<Clock::duration>(length * heldAt);
    end = begin + length;
    held = false;
}

} // namespace playback
