// SPDX-License-Identifier: MIT
// What a test checks of a player in this process while it plays: the share of the CPU it takes,
// and whether the wire carries whole frames.
#pragma once

#include <QByteArray>
#include <QTest>

#include <chrono>
#include <time.h>

namespace playing {

inline double threadCpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop for `span` and returns the share of it this thread spent on the CPU.
inline double cpuShareWhileRunning(std::chrono::milliseconds span)
{
    const double before = threadCpuSeconds();
    QTest::qWait(int(span.count()));
    return (threadCpuSeconds() - before) / (double(span.count()) / 1000.0);
}

// Whether every three bytes of wire, from the first, are one frame of three equal bytes.
inline bool wholeEqualFrames(const QByteArray &wire)
{
    if (wire.size() % 3 != 0)
        return false;
    for (qsizetype i = 0; i < wire.size(); i += 3) {
        if (wire[i] != wire[i + 1] || wire[i] != wire[i + 2])
            return false;
    }
    return true;
}

} // namespace playing
