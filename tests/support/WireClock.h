// SPDX-License-Identifier: MIT
// When each frame reaches the far side of a pseudo-terminal, for the benchmarks of timing.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

// When each frame's first and last bytes arrive at the master side, read on a thread of its own
// so that the timestamps do not wait for the player's event loop.
class WireClock
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBytesPerFrame = 3;

    struct Frame
    {
        Clock::time_point first;
        Clock::time_point last;
    };

    explicit WireClock(int masterFd) : fd(masterFd), reader([this] { run(); }) { }
    ~WireClock()
    {
        stop = true;
        reader.join();
    }

    std::vector<Frame> frames() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        seen.clear();
        bytes = 0;
    }

private:
    void run()
    {
        while (!stop) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex);
            for (ssize_t i = 0; i < n; ++i, ++bytes) {
                if (bytes % kBytesPerFrame == 0)
                    seen.push_back({now, now});
                seen.back().last = now;
            }
        }
    }

    int fd;
    std::atomic<bool> stop {false};
    mutable std::mutex mutex;
    std::vector<Frame> seen;
    long long bytes = 0;
    std::thread reader;
};
