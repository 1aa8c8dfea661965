// SPDX-License-Identifier: MIT
// How precisely frames reach the line: plays patterns through the window's frame timer and serial
// port into a pseudo-terminal and timestamps each frame's bytes on the far side. For comparison
// it plays the same frames with a QTimer: re-armed each tick to the time left until the next
// absolute deadline (the fair rival), or with its interval set in the handler (which drifts by
// design).
#include "support/TestWindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 1000;
constexpr int kBytesPerFrame = 3;

// Records when each frame's first byte arrives at the master side, on a thread of its own so the
// timestamps do not wait for the player's event loop.
class WireClock
{
public:
    explicit WireClock(int masterFd) : fd(masterFd), reader([this] { run(); }) { }
    ~WireClock()
    {
        stop = true;
        reader.join();
    }

    std::vector<Clock::time_point> frames() const
    {
        std::lock_guard lock(mutex);
        return starts;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        starts.clear();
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
                    starts.push_back(now);
            }
        }
    }

    int fd;
    std::atomic<bool> stop {false};
    mutable std::mutex mutex;
    std::vector<Clock::time_point> starts;
    long long bytes = 0;
    std::thread reader;
};

double threadCpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Run
{
    const char *timer;
    int durationMs;
    std::vector<Clock::time_point> frames; // kFrames + 1 of them: the last closes the span
    double cpuSeconds;
    double wallSeconds;
};

void report(const Run &run)
{
    std::vector<double> errors;
    for (size_t k = 1; k < run.frames.size(); ++k) {
        const double gap
            = std::chrono::duration<double, std::milli>(run.frames[k] - run.frames[k - 1]).count();
        errors.push_back(std::fabs(gap - run.durationMs));
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[size_t(q * double(errors.size() - 1))]; };
    const double span
        = std::chrono::duration<double, std::milli>(run.frames.back() - run.frames.front()).count();
    const double drift = span - double(kFrames) * run.durationMs;
    std::printf("%-30s %5d ms  error median %6.3f  p99 %6.3f  max %7.3f ms  drift %+8.3f ms  "
                "cpu %5.2f %%\n",
        run.timer, run.durationMs, at(0.5), at(0.99), errors.back(), drift,
        100.0 * run.cpuSeconds / run.wallSeconds);
}

QString writePattern(const QTemporaryDir &dir, int durationMs)
{
    const QString path = dir.filePath(QStringLiteral("bench%1.txt").arg(durationMs));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the pattern");
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray value = QByteArray::number(i % 256, 2);
        file.write("@" + QByteArray::number(durationMs) + "\n" + value + "\n" + value + "\n" + value
            + "\n\n");
    }
    return path;
}

// The program's own path: Load File, then the frame timer's ticks.
Run playWindow(const QTemporaryDir &dir, int durationMs)
{
    TestWindow t;
    WireClock wire(t.pty.masterFd());
    QEventLoop loop;
    int ticks = 0;
    QObject::connect(&frmMainAccess::timer(*t.window), &FrameTimer::Timer, &loop, [&] {
        if (++ticks == kFrames + 1)
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wire.clear(); // the all-off bytes
    t.load(writePattern(dir, durationMs));

    const double cpu0 = threadCpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    loop.exec();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    frmMainAccess::timer(*t.window).setEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Clock::time_point> frames = wire.frames();
    frames.resize(kFrames + 1);
    return {"frame timer (timerfd)", durationMs, frames, cpu, wall};
}

// How a rival toolkit timer is armed for the next frame, from the deadline that frame is due at.
enum class Rearm {
    // "Now plus the interval", set in the handler: each frame adds the handler's latency.
    IntervalInHandler,
    // The time left until the next absolute deadline, rounded to the nearest millisecond (the
    // toolkit timer's unit): the fair rival, whose errors do not add up.
    TimeLeftToDeadline,
};

// The same bytes through the same lamp link, paced by a QTimer.
Run playQTimer(int durationMs, Qt::TimerType type, Rearm rearm, const char *name)
{
    Pty pty;
    MSComm port(pty.slavePath());
    LampLink link(port);
    link.open();
    WireClock wire(pty.masterFd());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wire.clear(); // the all-off bytes

    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(type);
    timer.setSingleShot(rearm == Rearm::TimeLeftToDeadline);
    const std::chrono::milliseconds duration(durationMs);
    Clock::time_point deadline = Clock::now() + duration;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (rearm == Rearm::IntervalInHandler) {
            timer.setInterval(duration);
        } else {
            deadline += duration;
            const auto left
                = std::chrono::round<std::chrono::milliseconds>(deadline - Clock::now());
            timer.start(std::max(left, std::chrono::milliseconds(0)));
        }
        const auto value = std::uint8_t(ticks % 256);
        link.writeFrame({value, value, value});
        if (++ticks == kFrames + 1) {
            timer.stop();
            loop.quit();
        }
    });
    const double cpu0 = threadCpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    timer.start(duration);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Clock::time_point> frames = wire.frames();
    frames.resize(kFrames + 1);
    link.close();
    return {name, durationMs, frames, cpu, wall};
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%d frames per run; error is |gap between frames - duration|; drift is the whole "
                "span against %d durations\n",
        kFrames, kFrames);
    for (const int duration : {20, 2}) {
        report(playWindow(dir, duration));
        report(playQTimer(
            duration, Qt::PreciseTimer, Rearm::TimeLeftToDeadline, "QTimer (precise) to deadline"));
        report(playQTimer(
            duration, Qt::CoarseTimer, Rearm::IntervalInHandler, "QTimer (coarse) in handler"));
        report(playQTimer(
            duration, Qt::PreciseTimer, Rearm::IntervalInHandler, "QTimer (precise) in handler"));
    }
    return 0;
}
