// SPDX-License-Identifier: MIT
// Fades: how long a change of the lamp's light takes, and the levels on the wire while it does.
#pragma once

#include "pattern/PatternFormat.h"

#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <variant>

namespace playback {

// How long the changes of the light take; 0 is a cut, the lamp's way without them.
struct Transitions
{
    std::chrono::milliseconds fadeIn {0}; // from all-off: the start, and a play after a stop
    std::chrono::milliseconds fadeOut {0}; // to all-off: a stop, and the program's end
    std::chrono::milliseconds crossfade {0}; // from one pattern (or colour) to the next
};

// One change's fade, where a command names it; nothing: the one the program's options give.
using Fade = std::optional<std::chrono::milliseconds>;

// An hour-long sunrise is the longest fade people set up; longer ones are typing errors.
inline constexpr std::chrono::milliseconds kLongestFade {std::chrono::hours(1)};
// A program's end waits no longer than this for its fade-out: a service's stop is not held up,
// and the units' stop time allows for it.
inline constexpr std::chrono::milliseconds kLongestEndFade {2000};
// The wire takes a frame in 1.6 ms at 19200 baud: one frame in this long is all the lamp can show.
inline constexpr std::chrono::milliseconds kFadeStep {2};
// On a wall clock, fades begin at a whole multiple of this since the epoch, so players on the
// same clock that are told within a moment of each other fade in step.
inline constexpr std::chrono::milliseconds kSyncedFadeGrain {100};

// Empty when `ms` is a fade length taken (0 to `longest`); otherwise why not, for the user.
QString fadeRefusal(double ms, std::chrono::milliseconds longest = kLongestFade);

// A fade of `ms` milliseconds as a command names it (fractions are rounded to the millisecond,
// finer than the wire shows), or why it is none: out of 0 to `longest`, or not a number. The one
// reading of a fade's length, for the command line and every remote.
std::variant<std::chrono::milliseconds, QString> fadeLength(
    double ms, std::chrono::milliseconds longest = kLongestFade);

// The channels' levels before they are rounded to bytes: 0 to 255 each.
using Levels = std::array<double, pattern::kChannels>;

// A crossfade from one set of levels to another: at each moment the wire carries
// round((1 - x) * from + x * to) a channel, x going from 0 at `start` to 1 at its end. The two
// sides are set again whenever what they show changes (a pattern keeps playing under a fade),
// and the moment the next byte changes is worked out, so that a frame is written only then.
class Crossfade
{
public:
    using Clock = std::chrono::steady_clock;

    // Begins at `start` (it may be ahead: until then the wire carries `from`).
    Crossfade(
        const Levels &from, const Levels &to, Clock::time_point start, Clock::duration length);

    void setFrom(const Levels &levels) { fromLevels = levels; }
    void setTo(const Levels &levels) { toLevels = levels; }
    const Levels &from() const { return fromLevels; }
    const Levels &to() const { return toLevels; }

    // How far it has come at `now`: 0 to 1.
    double progress(Clock::time_point now) const;
    bool over(Clock::time_point now) const { return !held && now >= end; }
    Clock::duration left(Clock::time_point now) const;
    // The levels and the bytes at `now`.
    Levels levelsAt(Clock::time_point now) const;
    pattern::FrameBytes bytesAt(Clock::time_point now) const;
    // The first moment after `now` at which a byte differs from bytesAt(now), or the end if that
    // is sooner; nothing when it is over or held.
    std::optional<Clock::time_point> nextChange(Clock::time_point now) const;

    // What follows `shown` on the way to `due`, the bytes at a later moment: where a channel's
    // levels come no faster than one in `step`, the level after the one shown (a wake-up that
    // came late still shows every level, in order, catching up at a level a step); where they
    // come faster, `due` as it is.
    pattern::FrameBytes inOrder(const pattern::FrameBytes &shown, const pattern::FrameBytes &due,
        Clock::duration step) const;

    // Held, it stays where it is until go() takes it on with the time that was left.
    void hold(Clock::time_point now);
    void go(Clock::time_point now);
    bool isHeld() const { return held; }

private:
    Levels fromLevels;
    Levels toLevels;
    Clock::time_point begin;
    Clock::time_point end;
    bool held = false;
    double heldAt = 0; // the progress where it is held
};

// The byte a level is sent as, as the output table rounds.
std::uint8_t byteOf(double level);

} // namespace playback
