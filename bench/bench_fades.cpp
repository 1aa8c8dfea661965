// SPDX-License-Identifier: MIT
// How fades look on the wire. Lamp sessions on pseudo-terminals, a thread for each line stamping
// each frame's arrival on the monotonic clock: a 1 s fade from 255 to 0 (a stop's fade-out and a
// brightness fade), whether every level comes once and in order and how far each comes from the
// moment the straight line from 255 to 0 crosses its rounding boundary, against the lateness of
// plain 2 ms frames in the same run; the frames a 60 s fade writes; five sessions on one clock
// crossfading to another pattern, told up to 40 ms apart, and the spread of the levels they show;
// the CPU time of the sessions' thread while fading against plain play. Prints figures, asserts
// nothing; the synced sessions run on a wall clock of the bench's own.
#include "pattern/PatternScan.h"
#include "session/LampSession.h"
#include "support/Pty.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <thread>
#include <time.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kFade = 1000ms;
constexpr milliseconds kLongFade = 60s;
// Longer than any fade here, so that no frame of the pattern's own falls into one.
constexpr int kSteadyFrameMs = 600'000;
constexpr int kFadeTrials = 5; // of each kind, each with a floor run before it
constexpr int kFloorFrames = 1000;
constexpr int kFloorFrameMs = 2;
// Frame k of the floor's pattern is (k % kNamedFrames) + 1, so that each arrival names its frame.
constexpr int kNamedFrames = 250;

constexpr int kSynced = 5;
constexpr milliseconds kToldApart = 10ms; // so the five are told over 0 to 40 ms
constexpr int kCrossfadeTrials = 10;
constexpr milliseconds kSample = 1ms;

constexpr milliseconds kCpuSlot = 520ms;
constexpr milliseconds kCpuFade = 510ms; // 255 levels, one each 2 ms
constexpr int kCpuSlots = 10;
constexpr int kCpuRounds = 5;

struct Arrival
{
    pattern::FrameBytes bytes;
    Clock::time_point at;
};

// Reads one line until finished, stamping each frame when its reader wakes: one thread a line,
// so that no arrival waits for another line's.
class LineReader
{
public:
    explicit LineReader(int master) : thread([this, master] { read(master); }) { }
    ~LineReader() { finish(); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Every frame that came, once the reader has stopped.
    const std::vector<Arrival> &finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return arrivals;
    }
    // While it reads: how many frames have come, and the first byte of the last.
    int count() const { return frames; }
    int lastLevel() const { return last; }

private:
    void read(int master)
    {
        QByteArray partial;
        while (!stop) {
            pollfd polled {master, POLLIN, 0};
            if (::poll(&polled, 1, 20) <= 0 || !(polled.revents & POLLIN))
                continue;
            const Clock::time_point now = Clock::now();
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            partial.append(buffer, n);
            while (partial.size() >= 3) {
                arrivals.push_back(
                    {{std::uint8_t(partial[0]), std::uint8_t(partial[1]), std::uint8_t(partial[2])},
                        now});
                last = std::uint8_t(partial[0]);
                ++frames;
                partial.remove(0, 3);
            }
        }
    }

    std::atomic<bool> stop = false;
    std::atomic<int> frames = 0;
    std::atomic<int> last = -1;
    std::vector<Arrival> arrivals;
    std::thread thread; // last: it starts reading once the rest is there
};

// A session on a pseudo-terminal, open, its all-off bytes read, a reader on its line.
struct Lamp
{
    Lamp() : session(pty.slavePath(), nullptr)
    {
        session.open();
        pty.read(20ms, 2s);
        reader = std::make_unique<LineReader>(pty.masterFd());
    }

    Pty pty;
    LampSession session;
    std::unique_ptr<LineReader> reader;
};

// Runs the sessions' event loop for `length`.
void runFor(Clock::duration length)
{
    QEventLoop loop;
    QTimer::singleShot(
        std::chrono::ceil<milliseconds>(length), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs it until `done` holds (looked at each millisecond) or `limit` has passed.
bool runUntil(const std::function<bool()> &done, Clock::duration limit)
{
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        runFor(1ms);
    }
    return true;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QByteArray frameOf(int value, int duration)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    return '@' + QByteArray::number(duration) + '\n' + channel + channel + channel + '\n';
}

pattern::FrameRecords steadyFrame(int value)
{
    return pattern::scan(frameOf(value, kSteadyFrameMs)).frames;
}

pattern::FrameRecords repeated(int value, int count, int duration)
{
    QByteArray text;
    for (int k = 0; k < count; ++k)
        text += frameOf(value, duration);
    return pattern::scan(text).frames;
}

pattern::FrameRecords namedFrames(int count, int duration)
{
    QByteArray text;
    for (int k = 0; k < count; ++k)
        text += frameOf(k % kNamedFrames + 1, duration);
    return pattern::scan(text).frames;
}

struct Figures
{
    double median = 0;
    double p99 = 0;
    double largest = 0;
    double smallest = 0;
};

Figures figuresOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto at = [&values](double share) {
        return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
    };
    return {at(0.5), at(0.99), values.back(), values.front()};
}

void printMs(const char *what, const std::vector<double> &values)
{
    const Figures f = figuresOf(values);
    std::printf("%s: median %.3f ms, p99 %.3f ms, largest %.3f ms, earliest %.3f ms (%zu)\n", what,
        f.median, f.p99, f.largest, f.smallest, values.size());
}

// Plain play: each frame's arrival after the moment its schedule has it. The first frame is due
// one interval (300 ms) after the start, each next one a frame's duration after the one before.
std::vector<double> plainLateness()
{
    Lamp lamp;
    pattern::FrameRecords frames = namedFrames(kFloorFrames, kFloorFrameMs);
    const Clock::time_point started = Clock::now();
    lamp.session.play(std::move(frames));
    runUntil([&] { return lamp.reader->count() >= kFloorFrames; }, 10s);
    lamp.session.halt();
    const std::vector<Arrival> &arrivals = lamp.reader->finish();
    std::vector<double> late;
    int next = 0; // the frame the next arrival is looked for from
    int lost = 0;
    for (const Arrival &arrival : arrivals) {
        int k = next;
        while (k < next + kNamedFrames && k % kNamedFrames + 1 != arrival.bytes[0])
            ++k;
        if (k >= kFloorFrames)
            break;
        lost += k - next;
        const Clock::time_point due
            = started + FrameTimer::kInitialInterval + k * milliseconds(kFloorFrameMs);
        late.push_back(ms(arrival.at - due));
        next = k + 1;
    }
    if (lost > 0)
        std::printf("  (plain play: %d frames of %d never came)\n", lost, kFloorFrames);
    return late;
}

// A fade from 255 to 0 and what reached the line from its start on.
struct FadeSeen
{
    Clock::time_point began;
    std::vector<Arrival> frames;
};

enum class FadeBy { Stop, Brightness };

FadeSeen fadeToDark(FadeBy by, milliseconds length)
{
    Lamp lamp;
    lamp.session.play(steadyFrame(255));
    runUntil([&] { return lamp.reader->lastLevel() == 255; }, 5s);
    runFor(20ms);
    const int before = lamp.reader->count();
    FadeSeen seen;
    seen.began = Clock::now();
    if (by == FadeBy::Stop)
        lamp.session.stop(length);
    else
        (void)lamp.session.setBrightness(0, length);
    runUntil([&] { return lamp.reader->lastLevel() == 0; }, length + 10s);
    runFor(200ms); // whatever would come after the end
    const std::vector<Arrival> &arrivals = lamp.reader->finish();
    seen.frames.assign(
        arrivals.begin() + std::min<std::ptrdiff_t>(before, std::ssize(arrivals)), arrivals.end());
    return seen;
}

// How a fade from 255 to 0 kept to the levels: each level's arrival after it was due (level L
// where the straight line from 255 to 0 crosses L + 0.5), and what was not as it should be.
struct FadeCheck
{
    std::vector<double> late;
    int frames = 0;
    int missing = 0; // levels 254 to 0 that never came
    int repeated = 0; // arrivals of a level that had come already
    int outOfOrder = 0; // frames not below the one before
    int unevenChannels = 0; // frames whose three bytes differ
    // A level that never came, and how long after it was due the frame that came in its place
    // (the next one below it) arrived: a step late by the time between two levels shows the
    // level due then.
    struct Gap
    {
        int level;
        int cameInstead;
        double lateForTheLevel;
    };
    std::vector<Gap> gaps;
};

// When level L of a fade from 255 to 0 is due, in ms from its start: where the straight line
// crosses L + 0.5.
double dueOf(int level, milliseconds length)
{
    return (255.0 - level - 0.5) / 255.0 * double(length.count());
}

FadeCheck check(const FadeSeen &seen, milliseconds length)
{
    FadeCheck result;
    result.frames = int(seen.frames.size());
    std::array<int, 256> times {};
    int before = 255;
    for (const Arrival &arrival : seen.frames) {
        const int level = arrival.bytes[0];
        if (arrival.bytes[1] != level || arrival.bytes[2] != level)
            ++result.unevenChannels;
        if (level >= before)
            ++result.outOfOrder;
        before = level;
        if (times[std::size_t(level)]++ > 0 || level == 255) {
            ++result.repeated;
            continue;
        }
        result.late.push_back(ms(arrival.at - seen.began) - dueOf(level, length));
    }
    result.missing = int(std::count(times.begin(), times.begin() + 255, 0));
    for (int level = 254; level >= 0 && result.missing > 0; --level) {
        if (times[std::size_t(level)] > 0)
            continue;
        const auto instead = std::find_if(seen.frames.begin(), seen.frames.end(),
            [level](const Arrival &arrival) { return arrival.bytes[0] < level; });
        if (instead == seen.frames.end()) {
            result.gaps.push_back({level, -1, 0});
            continue;
        }
        result.gaps.push_back(
            {level, instead->bytes[0], ms(instead->at - seen.began) - dueOf(level, length)});
    }
    return result;
}

void printFaults(const char *what, const FadeCheck &c)
{
    std::printf("%s: %d frames; %d levels missing, %d repeated, %d out of order, %d with channels "
                "apart\n",
        what, c.frames, c.missing, c.repeated, c.outOfOrder, c.unevenChannels);
    for (const FadeCheck::Gap &gap : c.gaps) {
        if (gap.cameInstead < 0)
            std::printf("  level %d never came, nor any below it\n", gap.level);
        else
            std::printf("  level %d never came: %d came instead, %.3f ms after %d was due\n",
                gap.level, gap.cameInstead, gap.lateForTheLevel, gap.level);
    }
}

void levelsOfAFade()
{
    std::vector<double> floor;
    std::vector<double> byStop;
    std::vector<double> byBrightness;
    for (int trial = 0; trial < kFadeTrials; ++trial) {
        const std::vector<double> plain = plainLateness();
        floor.insert(floor.end(), plain.begin(), plain.end());
        for (const FadeBy by : {FadeBy::Stop, FadeBy::Brightness}) {
            const FadeCheck c = check(fadeToDark(by, kFade), kFade);
            char what[96];
            (void)std::snprintf(what, sizeof what, "1 s fade 255 to 0, %s, run %d",
                by == FadeBy::Stop ? "stop" : "brightness", trial + 1);
            printFaults(what, c);
            std::vector<double> &into = by == FadeBy::Stop ? byStop : byBrightness;
            into.insert(into.end(), c.late.begin(), c.late.end());
        }
    }
    printMs("plain 2 ms frames, arrival after the schedule", floor);
    printMs("1 s fade by stop, each level's arrival after it was due", byStop);
    printMs("1 s fade by brightness, each level's arrival after it was due", byBrightness);
    std::vector<double> both = byStop;
    both.insert(both.end(), byBrightness.begin(), byBrightness.end());
    printMs("1 s fades, both kinds", both);
    const double floorP99 = figuresOf(floor).p99;
    if (floorP99 > 0)
        std::printf("fade p99 / plain 2 ms frames p99: %.2f\n", figuresOf(both).p99 / floorP99);
}

void framesOfALongFade()
{
    const FadeSeen seen = fadeToDark(FadeBy::Stop, kLongFade);
    const FadeCheck c = check(seen, kLongFade);
    printFaults("60 s fade 255 to 0, stop", c);
    const Figures f = figuresOf(c.late);
    std::printf("  each level's arrival after it was due: median %.3f ms, p99 %.3f ms, largest "
                "%.3f ms\n",
        f.median, f.p99, f.largest);
}

// The level on a line at `t`: the first byte of the last frame that came by then.
int levelAt(const std::vector<Arrival> &frames, std::size_t &from, Clock::time_point t)
{
    while (from + 1 < frames.size() && frames[from + 1].at <= t)
        ++from;
    return from < frames.size() && frames[from].at <= t ? frames[from].bytes[0] : -1;
}

void syncedCrossfades()
{
    const playback::CycleEpoch epoch {std::chrono::seconds(1'700'000'000)};
    TestClock clock(WallClock::Time(epoch) + 123'456'789ns, TestClock::Runs::WithMonotonicClock);
    // The two patterns, a pass of ten 100 ms frames each (a second of the clock): full light,
    // and dark.
    const pattern::FrameRecords lit = repeated(255, 10, 100);
    const pattern::FrameRecords dark = repeated(0, 10, 100);

    std::vector<std::unique_ptr<Lamp>> lamps;
    for (int i = 0; i < kSynced; ++i) {
        lamps.push_back(std::make_unique<Lamp>());
        lamps.back()->session.setClockLock(epoch, &clock);
        lamps.back()->session.play(lit);
    }
    runFor(500ms);

    struct Window
    {
        Clock::time_point from;
        Clock::time_point to;
        bool oneGrain;
        double toldOver; // ms from the first told to the last
    };
    std::vector<Window> windows;
    int notFading = 0;
    const auto grain
        = std::chrono::duration_cast<std::chrono::nanoseconds>(playback::kSyncedFadeGrain);
    for (int trial = 0; trial < kCrossfadeTrials; ++trial) {
        // The first is told at 5, 15, ... 95 ms into a grain: the five share one grain in some
        // trials and straddle its edge in others, as players told at any moment do.
        const auto phase = 5ms + trial * (playback::kSyncedFadeGrain / kCrossfadeTrials);
        const auto into = clock.now().time_since_epoch() % grain;
        runFor((phase - into + grain) % grain);
        const Clock::time_point start = Clock::now();
        Clock::time_point end = start;
        std::vector<long long> grains;
        Clock::time_point lastTold = start;
        for (int i = 0; i < kSynced; ++i) {
            const Clock::time_point at = start + i * kToldApart;
            runUntil([at] { return Clock::now() >= at; }, 1s);
            grains.push_back(clock.now().time_since_epoch() / grain);
            LampSession &session = lamps[std::size_t(i)]->session;
            session.play(dark, std::nullopt, kFade);
            lastTold = Clock::now();
            const std::optional<LampSession::Status::Fading> fading = session.status().fading;
            if (!fading)
                ++notFading;
            end = std::max(end, lastTold + (fading ? fading->left : 0ms));
        }
        windows.push_back({start, end,
            std::all_of(grains.begin(), grains.end(), [&](long long g) { return g == grains[0]; }),
            ms(lastTold - start)});
        runUntil([end] { return Clock::now() >= end + 100ms; }, 5s);
        for (const auto &lamp : lamps)
            lamp->session.play(lit, std::nullopt, 0ms);
        runFor(300ms);
    }

    std::vector<std::vector<Arrival>> frames;
    frames.reserve(lamps.size());
    for (const auto &lamp : lamps)
        frames.push_back(lamp->reader->finish());
    std::vector<double> spreads;
    std::vector<double> inOneGrain;
    std::vector<double> acrossAnEdge;
    std::vector<double> toldOver;
    for (const Window &window : windows) {
        std::vector<std::size_t> from(kSynced, 0);
        toldOver.push_back(window.toldOver);
        for (Clock::time_point t = window.from; t <= window.to; t += kSample) {
            int lowest = 256;
            int highest = -1;
            for (std::size_t i = 0; i < kSynced; ++i) {
                const int level = levelAt(frames[i], from[i], t);
                lowest = std::min(lowest, level);
                highest = std::max(highest, level);
            }
            spreads.push_back(highest - lowest);
            (window.oneGrain ? inOneGrain : acrossAnEdge).push_back(highest - lowest);
        }
    }
    const auto printLevels = [](const char *what, const std::vector<double> &values) {
        const Figures f = figuresOf(values);
        std::printf("%s: median %.0f, p99 %.0f, largest %.0f levels (%zu samples)\n", what,
            f.median, f.p99, f.largest, values.size());
    };
    std::printf("%d sessions on one clock, crossfading 255 to 0 over 1 s, told %lld ms apart "
                "(the five over %.1f ms, median of %d trials)\n",
        kSynced, static_cast<long long>(kToldApart.count()), figuresOf(toldOver).median,
        kCrossfadeTrials);
    printLevels("  level spread, every trial", spreads);
    printLevels("  level spread, told within one 100 ms grain", inOneGrain);
    printLevels("  level spread, told across a grain's edge", acrossAnEdge);
    if (notFading > 0)
        std::printf("  (%d sessions told to crossfade reported no fade)\n", notFading);
}

struct CpuRun
{
    double cpuMs;
    int frames;
};

// The sessions' thread's CPU time over kCpuSlots slots, `each` called at the start of each.
CpuRun cpuOf(
    const pattern::FrameRecords &frames, const std::function<void(LampSession &, int)> &each)
{
    Lamp lamp;
    lamp.session.play(frames);
    runFor(500ms);
    const int before = lamp.reader->count();
    const double cpu = cpuSeconds();
    for (int slot = 0; slot < kCpuSlots; ++slot) {
        each(lamp.session, slot);
        runFor(kCpuSlot);
    }
    const CpuRun run {(cpuSeconds() - cpu) * 1000, lamp.reader->count() - before};
    lamp.session.halt();
    return run;
}

void cpuWhileFading()
{
    const pattern::FrameRecords fast = namedFrames(kNamedFrames, kFloorFrameMs);
    const auto fades = [](LampSession &session, int slot) {
        (void)session.setBrightness(slot % 2 == 0 ? 0 : 100, kCpuFade);
    };
    // In turn, so that a warm-up or a neighbour's load falls on every kind alike.
    std::vector<double> plain;
    std::vector<double> fading;
    std::vector<double> steps;
    for (int round = 0; round < kCpuRounds; ++round) {
        const CpuRun a = cpuOf(fast, [](LampSession &, int) {});
        const CpuRun b = cpuOf(fast, fades);
        const CpuRun c = cpuOf(steadyFrame(255), fades);
        std::printf("CPU of the sessions' thread over %.1f s, round %d: plain play %.1f ms (%d "
                    "frames), fading under 2 ms frames %.1f ms (%d), fade steps alone %.1f ms "
                    "(%d)\n",
            std::chrono::duration<double>(kCpuSlot * kCpuSlots).count(), round + 1, a.cpuMs,
            a.frames, b.cpuMs, b.frames, c.cpuMs, c.frames);
        plain.push_back(a.cpuMs);
        fading.push_back(b.cpuMs);
        steps.push_back(c.cpuMs);
    }
    const double base = figuresOf(plain).median;
    std::printf("CPU, medians: plain play, 2 ms frames %.1f ms; fading under 2 ms frames %.1f ms, "
                "%.2f x plain; fade steps alone, one each 2 ms over a steady frame %.1f ms, %.2f x "
                "plain\n",
        base, figuresOf(fading).median, figuresOf(fading).median / base, figuresOf(steps).median,
        figuresOf(steps).median / base);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    levelsOfAFade();
    framesOfALongFade();
    syncedCrossfades();
    cpuWhileFading();
    return 0;
}
