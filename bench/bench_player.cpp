// SPDX-License-Identifier: MIT
// How precisely frames reach the line: plays 1,000 frames through the window's frame timer and
// lamp link into a pseudo-terminal and timestamps each frame's bytes on the far side, idle and
// with every core kept busy. For comparison it plays the same frames with a plain thread that
// sleeps to absolute deadlines and writes each frame at once (the floor: what the kernel allows),
// and with a QTimer, re-armed each tick to the time left until the next absolute deadline (the
// fair rival), or with its interval set in the handler (which drifts by design).
#include "support/TestWindow.h"
#include "support/WireClock.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = WireClock::Clock;
using std::chrono::milliseconds;
constexpr int kFrames = 1000;
constexpr int kBytesPerFrame = WireClock::kBytesPerFrame;
// A frame whose first and last bytes arrive further apart than this shows a wrong colour mix.
constexpr std::chrono::microseconds kTornGap {100};
// The frames at each end of a run whose median lateness measures how far the schedule slipped.
constexpr size_t kEdgeFrames = 101;

// Keeps every core busy while it lives.
class CpuLoad
{
public:
    explicit CpuLoad(bool on)
    {
        if (!on)
            return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            spinners.emplace_back([this] {
                while (!stop.load(std::memory_order_relaxed)) { }
            });
    }
    ~CpuLoad()
    {
        stop = true;
        for (std::thread &spinner : spinners)
            spinner.join();
    }

private:
    std::atomic<bool> stop {false};
    std::vector<std::thread> spinners;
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
    bool loaded;
    std::vector<WireClock::Frame> frames; // kFrames + 1 of them: the last closes the span
    double cpuSeconds;
    double wallSeconds;
};

void report(const Run &run)
{
    std::vector<double> errors;
    for (size_t k = 1; k < run.frames.size(); ++k) {
        const double gap = std::chrono::duration<double, std::milli>(
            run.frames[k].first - run.frames[k - 1].first)
                               .count();
        errors.push_back(std::fabs(gap - run.durationMs));
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[size_t(q * double(errors.size() - 1))]; };
    const double span = std::chrono::duration<double, std::milli>(
        run.frames.back().first - run.frames.front().first)
                            .count();
    const double drift = span - double(kFrames) * run.durationMs;
    // The span moves with the lateness of its two end frames alone; how far the schedule itself
    // slipped is the typical lateness of the last frames against that of the first.
    const auto lateness = [&](size_t from) {
        std::vector<double> late;
        for (size_t k = from; k < from + kEdgeFrames; ++k)
            late.push_back(std::chrono::duration<double, std::milli>(
                               run.frames[k].first - run.frames.front().first)
                               .count()
                - double(k) * run.durationMs);
        std::nth_element(late.begin(), late.begin() + kEdgeFrames / 2, late.end());
        return late[kEdgeFrames / 2];
    };
    const double slip = lateness(run.frames.size() - kEdgeFrames) - lateness(0);
    const auto torn = std::count_if(run.frames.begin(), run.frames.end(),
        [](const WireClock::Frame &f) { return f.last - f.first > kTornGap; });
    std::printf("%-30s %5d ms %-5s error median %6.3f  p99 %6.3f  max %7.3f ms  drift %+8.3f ms"
                "  slip %+7.3f ms  cpu %5.2f %%  torn %3lld\n",
        run.timer, run.durationMs, run.loaded ? "load" : "idle", at(0.5), at(0.99), errors.back(),
        drift, slip, 100.0 * run.cpuSeconds / run.wallSeconds, static_cast<long long>(torn));
    (void)std::fflush(stdout);
}

QString writePattern(const QTemporaryDir &dir, int durationMs)
{
    QString path = dir.filePath(QStringLiteral("bench%1.txt").arg(durationMs));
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

// Measures `play` (which returns when kFrames + 1 frames are out) on the wire of `pty`.
Run measure(
    const char *name, int durationMs, bool loaded, Pty &pty, const std::function<void()> &play)
{
    WireClock wire(pty.masterFd());
    std::this_thread::sleep_for(milliseconds(50));
    wire.clear(); // the all-off bytes
    const CpuLoad load(loaded);
    const double cpu0 = threadCpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    play();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::this_thread::sleep_for(milliseconds(50));
    std::vector<WireClock::Frame> frames = wire.frames();
    frames.resize(kFrames + 1);
    return {name, durationMs, loaded, frames, cpu, wall};
}

// The program's own path: Load File, then the frame timer's ticks. Shown, the window also
// draws its info box, and marks the playing frame there unless `mark` is off.
Run playWindow(
    const QTemporaryDir &dir, int durationMs, bool loaded, bool shown = false, bool mark = true)
{
    TestWindow t;
    if (shown)
        t.window->show();
    if (!mark)
        QObject::disconnect(
            &frmMainAccess::markTimer(*t.window), &QTimer::timeout, nullptr, nullptr);
    const QString pattern = writePattern(dir, durationMs);
    const char *name = !shown ? "frame timer (timerfd)"
        : mark                ? "frame timer, shown, marking"
                              : "frame timer, shown, no mark";
    return measure(name, durationMs, loaded, t.pty, [&] {
        QEventLoop loop;
        int ticks = 0;
        QObject::connect(&frmMainAccess::session(*t.window), &LampSession::frameShown, &loop, [&] {
            if (++ticks == kFrames + 1)
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
        t.load(pattern);
        loop.exec();
        frmMainAccess::timer(*t.window).setEnabled(false);
    });
}

// The floor: a thread that sleeps to each absolute deadline and writes the frame in one call.
Run playFloor(int durationMs, bool loaded)
{
    Pty pty;
    return measure("floor (clock_nanosleep)", durationMs, loaded, pty, [&] {
        std::thread player([&] {
            const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
            timespec deadline {};
            ::clock_gettime(CLOCK_MONOTONIC, &deadline);
            for (int frame = 0; frame <= kFrames; ++frame) {
                deadline.tv_nsec += long(durationMs) * 1'000'000;
                while (deadline.tv_nsec >= 1'000'000'000) {
                    deadline.tv_nsec -= 1'000'000'000;
                    ++deadline.tv_sec;
                }
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
                const char bytes[pattern::kChannels] = {char(frame), char(frame), char(frame)};
                if (::write(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes))
                    break;
            }
            ::close(fd);
        });
        player.join();
    });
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
Run playQTimer(int durationMs, bool loaded, Rearm rearm, const char *name)
{
    Pty pty;
    SerialLine line;
    LampLink link(line, LampLink::lampLine(pty.slavePath()));
    link.open();
    Run run = measure(name, durationMs, loaded, pty, [&] {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(rearm == Rearm::TimeLeftToDeadline);
        const milliseconds duration(durationMs);
        Clock::time_point deadline = Clock::now() + duration;
        int ticks = 0;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            if (rearm == Rearm::IntervalInHandler) {
                timer.setInterval(duration);
            } else {
                deadline += duration;
                const auto left = std::chrono::round<milliseconds>(deadline - Clock::now());
                timer.start(std::max(left, milliseconds(0)));
            }
            const auto value = std::uint8_t(ticks % 256);
            link.writeFrame({value, value, value});
            if (++ticks == kFrames + 1) {
                timer.stop();
                loop.quit();
            }
        });
        timer.start(duration);
        loop.exec();
    });
    link.close();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("%d frames per run; error is |gap between frames - duration|; drift is the whole "
                "span against %d durations; slip is the median lateness of the last %zu frames "
                "against the first %zu; load keeps all %u cores busy; torn frames have their "
                "bytes more than 0.1 ms apart\n",
        kFrames, kFrames, kEdgeFrames, kEdgeFrames, std::thread::hardware_concurrency());
    // The frame durations to run: the arguments, or 20 ms and 2 ms.
    QList<int> durations {20, 2};
    if (argc > 1) {
        durations.clear();
        for (int i = 1; i < argc; ++i)
            durations.append(std::max(2, QByteArray(argv[i]).toInt()));
    }
    for (const int duration : durations) {
        // What marking the playing frame in a shown window costs.
        report(playWindow(dir, duration, false, true, false));
        report(playWindow(dir, duration, false, true, true));
        for (const bool loaded : {false, true}) {
            report(playWindow(dir, duration, loaded));
            report(playFloor(duration, loaded));
            report(playQTimer(
                duration, loaded, Rearm::TimeLeftToDeadline, "QTimer (precise) to deadline"));
            report(playQTimer(
                duration, loaded, Rearm::IntervalInHandler, "QTimer (precise) in handler"));
        }
    }
    return 0;
}
