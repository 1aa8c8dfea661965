// SPDX-License-Identifier: MIT
#include "platform/FrameTimer.h"

#include <algorithm>
#include <cerrno>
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

FrameTimer::Clock::duration FrameTimer::untilDue() const
{
    if (!enabled)
        return Clock::duration::zero();
    // During a tick the next one is not armed yet: it is due one interval after this one.
    const Clock::time_point next = ticking ? anchor + interval : due;
    return std::max(Clock::duration::zero(), next - Clock::now());
}

void FrameTimer::startIn(Clock::duration first)
{
    enabled = true;
    const Clock::time_point at = Clock::now() + std::max(Clock::duration::zero(), first);
    anchor = at - interval;
    // During a tick the timer is armed once, after it, from the anchor.
    if (!ticking)
        arm(at);
}

void FrameTimer::setInterval(milliseconds requested)
{
    interval = std::clamp(requested, kMinInterval, kMaxInterval);
    // During a tick the timer is armed once, after it.
    if (enabled && !ticking)
        scheduleNext();
}

FrameTimer::Due FrameTimer::nextDue(
    Clock::time_point previous, milliseconds interval, Clock::time_point now)
{
    const Clock::time_point next = previous + interval;
    if (now - next > kCatchUpLimit)
        return {now + interval, true};
    return {next, false}; // in the past when catching up: it fires at once
}

void FrameTimer::onExpired()
{
    // The expiration count is not read: arming or disarming the timer, which every way out of
    // here does, clears it. A wake-up that the event loop saw before the timer was disarmed or
    // re-armed to a later time belongs to a schedule that no longer exists.
    if (!enabled || Clock::now() < due)
        return;
    anchor = due;
    ticking = true;
    emit Timer();
    ticking = false;
    if (enabled && !scheduleNext())
        emit startedOver();
}

bool FrameTimer::scheduleNext()
{
    const Due next = nextDue(anchor, interval, Clock::now());
    if (next.startedOver)
        anchor = next.at - interval;
    arm(next.at);
    return !next.startedOver;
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
