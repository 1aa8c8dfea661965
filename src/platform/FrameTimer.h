// SPDX-License-Identifier: MIT
// The frame timer: ticks at a fixed pace that does not drift with the work done in each tick.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <limits>

// While enabled, raises Timer() each time the interval has passed: the first tick one interval
// after enabling, each further tick one interval after the previous tick was due. An interval set
// during a tick governs the wait until the next one. A tick that comes late does not move the
// schedule: after a short stall the missed ticks come back to back (see nextDue).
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
    // How late the schedule may fall before it is given up. Missed ticks up to this late are
    // caught up back to back, and the line spaces their bytes (three bytes take 1.6 ms); a longer
    // stall (a suspended machine, a stopped process) starts over from now, so that the lamp never
    // flashes through seconds of missed frames.
    static constexpr milliseconds kCatchUpLimit {100};

    struct Due
    {
        Clock::time_point at;
        bool startedOver; // the schedule was given up and starts again from now
    };
    // When the tick after one that was due at `previous` is due, seen at `now`.
    static Due nextDue(Clock::time_point previous, milliseconds interval, Clock::time_point now);

    explicit FrameTimer(QObject *parent = nullptr);
    ~FrameTimer() override;
    FrameTimer(const FrameTimer &) = delete;
    FrameTimer &operator=(const FrameTimer &) = delete;

    bool Enabled() const { return enabled; }
    // Enabling starts a fresh schedule from now; disabling stops ticks at once.
    void setEnabled(bool on);
    // How long until the next tick is due: zero when it is overdue or the timer is off. Read
    // before disabling, it is what is left of the wait that disabling cuts short.
    Clock::duration untilDue() const;
    // Enables the timer with its first tick `first` from now and the schedule going on from
    // there, each further tick one interval after the one before: a wait cut short, taken up
    // again where it was left.
    void startIn(Clock::duration first);

    milliseconds Interval() const { return interval; }
    // Out-of-range intervals are brought to the nearest bound.
    void setInterval(milliseconds requested);

signals:
    void Timer();
    // A tick came so late that the schedule was given up (kCatchUpLimit): the ticks from now on
    // are no longer where the schedule had them.
    void startedOver();

private:
    void onExpired();
    // False when the schedule was given up.
    bool scheduleNext();
    void arm(Clock::time_point deadline);
    void disarm();

    int fd;
    QSocketNotifier notifier;
    bool enabled = false;
    bool ticking = false; // inside Timer(): the next tick is scheduled once, when it returns
    milliseconds interval = kInitialInterval;
    // When the tick before the next one was due (or when the timer was enabled): the next tick is
    // due one interval after it.
    Clock::time_point anchor;
    Clock::time_point due; // when the armed tick is due
};
