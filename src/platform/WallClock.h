// SPDX-License-Identifier: MIT
// The wall clock a player places its cycle on, and the notice that it was set.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>

// What reads the time of day. The system's is SystemClock; a test hands a session a clock of its
// own, so that no test reads or sets the machine's.
class WallClock : public QObject
{
    Q_OBJECT

public:
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>; // since the Unix epoch

    using QObject::QObject;

    virtual Time now() const = 0;

signals:
    // The clock was set (stepped), not slewed: readings before and after do not follow on.
    void stepped();
};

// CLOCK_REALTIME, and its steps as the kernel tells them: a timerfd on that clock armed with
// TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, for a deadline that never comes, fails its read
// with ECANCELED once the clock is set (also on a resume from suspend, which sets it).
class SystemClock final : public WallClock
{
    Q_OBJECT

public:
    // Throws std::system_error when the system has no timer to give (no descriptor or memory
    // left).
    explicit SystemClock(QObject *parent = nullptr);
    ~SystemClock() override;
    SystemClock(const SystemClock &) = delete;
    SystemClock &operator=(const SystemClock &) = delete;

    Time now() const override;

private:
    void onReadable();
    bool arm();

    int fd;
    QSocketNotifier notifier;
};
