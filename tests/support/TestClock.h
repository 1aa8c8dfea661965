// SPDX-License-Identifier: MIT
// A wall clock of the test's own, so that no test reads or sets the machine's: it stands still,
// or runs with the monotonic clock, and moves further only when the test moves or steps it.
#pragma once

#include "platform/WallClock.h"

#include <chrono>

class TestClock final : public WallClock
{
public:
    enum class Runs { No, WithMonotonicClock };

    explicit TestClock(Time start, Runs runs = Runs::No)
        : start(start), runs(runs), from(std::chrono::steady_clock::now())
    { }

    Time now() const override
    {
        if (runs == Runs::No)
            return start;
        return start
            + std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - from);
    }

    // The time moves on with no notice, as it does between two readings.
    void moveTo(Time time)
    {
        start = time;
        from = std::chrono::steady_clock::now();
    }
    // From now on the time runs with the monotonic clock, from where it stands, with no notice.
    void run()
    {
        moveTo(now());
        runs = Runs::WithMonotonicClock;
    }
    // The clock is set, `by` ahead (or back), and tells it as the system's does.
    void step(std::chrono::nanoseconds by)
    {
        moveTo(now() + by);
        emit stepped();
    }

private:
    Time start;
    Runs runs;
    std::chrono::steady_clock::time_point from;
};
