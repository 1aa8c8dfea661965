// SPDX-License-Identifier: MIT
#include "platform/WallClock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace {

int createTimerFd()
{
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) // only on fd or memory exhaustion
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    return fd;
}

} // namespace

SystemClock::SystemClock(QObject *parent)
    : WallClock(parent), fd(createTimerFd()), notifier(fd, QSocketNotifier::Read)
{
    connect(&notifier, &QSocketNotifier::activated, this, &SystemClock::onReadable);
    if (!arm()) {
        // No destructor runs for a constructor that throws.
        const int error = errno;
        notifier.setEnabled(false);
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "timerfd_settime");
    }
}

SystemClock::~SystemClock()
{
    notifier.setEnabled(false);
    ::close(fd);
}

SystemClock::Time SystemClock::now() const
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return Time(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

bool SystemClock::arm()
{
    // The deadline is the clock's last second: the timer is there for its cancellation alone.
    itimerspec never {};
    never.it_value.tv_sec = std::numeric_limits<time_t>::max();
    return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr) == 0;
}

void SystemClock::onReadable()
{
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) >= 0 || errno != ECANCELED)
        return;
    // A cancelled timer stays cancelled until it is set again.
    arm();
    emit stepped();
}
