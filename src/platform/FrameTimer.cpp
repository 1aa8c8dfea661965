// SPDX-License-Identifier: MIT
#include "platform/FrameTimer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace {

int createTimerFd()
{
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) // only on fd or memory exhaustion: the program cannot play at all
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    return fd;
}

} // namespace

FrameTimer::FrameTimer(QObject *parent)
    : QObject(parent), fd(createTimerFd()), notifier(fd, QSocketNotifier::Read)
{
    connect(&notifier, &QSocketNotifier::activated, this, &FrameTimer::onExpired);
}

FrameTimer::~FrameTimer()
{
    notifier.setEnabled(false);
    ::close(fd);
}

void FrameTimer::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    if (enabled) {
        anchor = Clock::now();
        scheduleNext();
    } else {
        disarm();
    }
}

void FrameTimer::setInterval(milliseconds requested)
{
    interval = std::clamp(requested, kMinInterval, kMaxInterval);
    if (enabled)
        scheduleNext();
}

void FrameTimer::onExpired()
{
    std::uint64_t expirations = 0;
    // Nothing to read means the timer was disarmed or re-armed after the kernel woke us: that
    // wake-up belongs to a schedule that no longer exists.
    if (::read(fd, &expirations, sizeof expirations) != sizeof expirations || !enabled)
        return;
    anchor = due;
    emit Timer();
    if (enabled)
        scheduleNext();
}

void FrameTimer::scheduleNext()
{
    Clock::time_point next = anchor + interval;
    const Clock::time_point now = Clock::now();
    // After a stall longer than an interval, start over from now rather than firing a burst of
    // late ticks: the lamp would flash through the missed frames.
    if (next <= now)
        next = now + interval;
    arm(next);
}

void FrameTimer::arm(Clock::time_point deadline)
{
    due = deadline;
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    itimerspec when {};
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = std::chrono::nanoseconds(sinceEpoch - seconds).count();
    // Setting a timerfd also clears any expiration not read yet, so a stale wake-up cannot tick.
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void FrameTimer::disarm()
{
    const itimerspec off {};
    ::timerfd_settime(fd, 0, &off, nullptr);
}
