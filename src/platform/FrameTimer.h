// SPDX-License-Identifier: MIT
// The frame timer: ticks at a fixed pace that does not drift with the work done in each tick.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <limits>

// While enabled, raises Timer() each time the interval has passed: the first tick one interval
// after enabling, each further tick one interval after the previous tick was due. An interval set
// during a tick governs the wait until the next one.
//
// Deadlines are absolute on the monotonic clock (a timerfd armed with TFD_TIMER_ABSTIME), so the
// time a tick handler takes is not added to the next wait: a pattern of a thousand 20 ms frames
// lasts 20 s, not 20 s plus a thousand handler latencies. The kernel wakes us through the event
// loop's ordinary fd polling, which keeps microsecond precision where a toolkit timer rounds to
// whole milliseconds.
class FrameTimer final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the timerfd's clock
    using milliseconds = std::chrono::milliseconds;

    // Three bytes take 1.6 ms at 19200 baud: a faster pace would only pile bytes up in front of
    // the line.
    static constexpr milliseconds kMinInterval {2};
    // Intervals are 32-bit counts of milliseconds (about 24.8 days).
    static constexpr milliseconds kMaxInterval {std::numeric_limits<std::int32_t>::max()};
    static constexpr milliseconds kInitialInterval {300};

    explicit FrameTimer(QObject *parent = nullptr);
    ~FrameTimer() override;
    FrameTimer(const FrameTimer &) = delete;
    FrameTimer &operator=(const FrameTimer &) = delete;

    bool Enabled() const { return enabled; }
    // Enabling starts a fresh schedule from now; disabling stops ticks at once.
    void setEnabled(bool on);

    milliseconds Interval() const { return interval; }
    // Out-of-range intervals are brought to the nearest bound.
    void setInterval(milliseconds requested);

signals:
    void Timer();

private:
    void onExpired();
    void scheduleNext();
    void arm(Clock::time_point deadline);
    void disarm();

    int fd;
    QSocketNotifier notifier;
    bool enabled = false;
    milliseconds interval = kInitialInterval;
    // When the tick before the next one was due (or when the timer was enabled): the next tick is
    // due one interval after it.
    Clock::time_point anchor;
    Clock::time_point due;
};
