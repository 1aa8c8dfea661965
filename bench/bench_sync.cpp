// SPDX-License-Identifier: MIT
// How closely clock-locked players agree, and how soon one places itself again after a step of
// the wall clock. Five lamp-play --sync on five pseudo-terminals, started 0.1 to 3 s apart, play
// the same pattern, and then the same frames cut into a playlist of five files (the list one cycle,
// each item read as its turn comes); a thread for each line stamps each frame's arrival on the
// monotonic clock. The spread of a frame is the time between its first and its last arrival
// across the five. Then a
// session on a wall clock of the bench's own is stepped by +/-500 ms, and the time from the step to
// the frame due then on the line is taken. Prints figures, asserts nothing; the machine's clock is
// read by the players, never set.
#include "pattern/PatternScan.h"
#include "session/LampSession.h"
#include "support/LampPlay.h"
#include "support/Pty.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kPlayers = 5;
// Between one player's start and the next's.
constexpr std::chrono::milliseconds kStartsApart[kPlayers - 1] = {100ms, 700ms, 1900ms, 3000ms};
constexpr int kFramesMeasured = 1000;
// Frame k's bytes are all k, so that each arrival names its frame.
constexpr int kFramesInPattern = 250;
constexpr int kItemsInList = 5;
constexpr int kSteps = 200;

// Frames `first` to `last` of the pattern.
QByteArray pattern(std::chrono::milliseconds duration, int first = 1, int last = kFramesInPattern)
{
    QByteArray text;
    for (int value = first; value <= last; ++value) {
        const QByteArray channel = QByteArray::number(value, 2) + '\n';
        text += '@' + QByteArray::number(duration.count()) + '\n' + channel + channel + channel
            + '\n';
    }
    return text;
}

struct Arrival
{
    int value;
    Clock::time_point at;
};

// Reads one line until stopped: the player's frames with the time they arrived. One thread a
// line, so that each arrival is stamped when its own reader wakes, not after another's.
void readLine(int master, std::vector<Arrival> &arrivals, const std::atomic<bool> &stop)
{
    QByteArray partial;
    while (!stop) {
        pollfd polled {master, POLLIN, 0};
        if (::poll(&polled, 1, 50) <= 0 || !(polled.revents & POLLIN))
            continue;
        const Clock::time_point now = Clock::now();
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        partial.append(buffer, n);
        while (partial.size() >= 3) {
            arrivals.push_back({int(std::uint8_t(partial[0])), now});
            partial.remove(0, 3);
        }
    }
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The median, the 99th percentile and the largest of some figures, in milliseconds.
void printFigures(const char *what, std::vector<Clock::duration> figures)
{
    if (figures.empty()) {
        std::printf("%s: nothing measured\n", what);
        return;
    }
    std::sort(figures.begin(), figures.end());
    const auto at = [&figures](double share) {
        return figures[std::min(figures.size() - 1, std::size_t(share * double(figures.size())))];
    };
    const auto overAMillisecond
        = std::count_if(figures.begin(), figures.end(), [](Clock::duration d) { return d > 1ms; });
    std::printf("%s: median %.3f ms, p99 %.3f ms, largest %.3f ms, %zu of %zu over 1 ms\n", what,
        ms(at(0.5)), ms(at(0.99)), ms(figures.back()), std::size_t(overAMillisecond),
        figures.size());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The pattern to play: one file, or a playlist of `items` files that hold its frames in turn.
QString writePattern(std::chrono::milliseconds duration, int items, const QString &folder)
{
    const QString name = QStringLiteral("sync-%1ms").arg(duration.count());
    if (items == 1) {
        const QString path = folder + '/' + name + QStringLiteral(".txt");
        return writeFile(path, pattern(duration)) ? path : QString();
    }
    QByteArray list;
    const int each = kFramesInPattern / items;
    for (int item = 0; item < items; ++item) {
        const QString file = name + QStringLiteral("-%1.txt").arg(item + 1);
        if (!writeFile(folder + '/' + file, pattern(duration, item * each + 1, (item + 1) * each)))
            return {};
        list += file.toUtf8() + '\n';
    }
    const QString path = folder + '/' + name + QStringLiteral(".m3u");
    return writeFile(path, list) ? path : QString();
}

void spreadAcrossPlayers(std::chrono::milliseconds duration, int items, const QString &folder)
{
    const QString path = writePattern(duration, items, folder);
    if (path.isEmpty())
        return;

    std::vector<std::unique_ptr<LampPlay>> players;
    std::vector<int> masters;
    for (int i = 0; i < kPlayers; ++i) {
        players.push_back(std::make_unique<LampPlay>());
        masters.push_back(players.back()->pty.masterFd());
    }
    std::vector<std::vector<Arrival>> arrivals(kPlayers);
    std::atomic<bool> stop = false;
    std::vector<std::thread> readers;
    readers.reserve(kPlayers);
    for (int i = 0; i < kPlayers; ++i)
        readers.emplace_back(
            readLine, masters[std::size_t(i)], std::ref(arrivals[std::size_t(i)]), std::cref(stop));
    for (int i = 0; i < kPlayers; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kStartsApart[i - 1]);
        if (!players[std::size_t(i)]->start({QStringLiteral("--sync"), path}))
            std::printf("lamp-play %d did not start\n", i + 1);
    }
    // All five play: from a second on, the frames measured and some more.
    std::this_thread::sleep_for(1s);
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(duration * (kFramesMeasured + 50) + 500ms);
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    for (const auto &player : players) {
        player->process.terminate();
        player->process.waitForFinished(10000);
    }

    // Each of the first player's frames and the same frame's arrival at the others: the one with
    // its value nearest in time, within half a pass.
    const Clock::duration halfPass = duration * kFramesInPattern / 2;
    std::vector<Clock::duration> spreads;
    std::vector<Clock::duration> itemStarts; // the spreads of each item's first frame
    // At the first player, how far the gap before an item's first frame is from the frame
    // duration: the item is read as its turn comes.
    std::vector<Clock::duration> itemGaps;
    std::size_t unmatched = 0;
    const Arrival *before = nullptr;
    for (const Arrival &first : arrivals[0]) {
        const bool itemStart = items > 1 && (first.value - 1) % (kFramesInPattern / items) == 0;
        if (itemStart && before && first.at >= from
            && spreads.size() < std::size_t(kFramesMeasured)) {
            const Clock::duration gap = first.at - before->at;
            itemGaps.push_back(gap > duration ? gap - duration : duration - gap);
        }
        before = &first;
        if (first.at < from || spreads.size() >= std::size_t(kFramesMeasured))
            continue;
        Clock::time_point earliest = first.at;
        Clock::time_point latest = first.at;
        bool everyOne = true;
        for (int i = 1; i < kPlayers && everyOne; ++i) {
            const Arrival *match = nullptr;
            for (const Arrival &other : arrivals[std::size_t(i)]) {
                const Clock::duration apart
                    = other.at > first.at ? other.at - first.at : first.at - other.at;
                if (other.value == first.value && apart < halfPass
                    && (!match
                        || apart
                            < (match->at > first.at ? match->at - first.at : first.at - match->at)))
                    match = &other;
            }
            everyOne = match != nullptr;
            if (match) {
                earliest = std::min(earliest, match->at);
                latest = std::max(latest, match->at);
            }
        }
        if (everyOne) {
            spreads.push_back(latest - earliest);
            if (itemStart)
                itemStarts.push_back(latest - earliest);
        } else
            ++unmatched;
    }
    char what[96];
    const QByteArray played
        = items == 1 ? QByteArray("one file") : QByteArray::number(items) + " files in a playlist";
    (void)std::snprintf(what, sizeof what, "%lld ms frames, %s, spread across %d players",
        static_cast<long long>(duration.count()), played.constData(), kPlayers);
    printFigures(what, spreads);
    if (items > 1) {
        printFigures("  of which each item's first frame", itemStarts);
        printFigures("  the gap before each item's first frame, off the frame duration", itemGaps);
    }
    if (unmatched > 0)
        std::printf("  (%zu frames of the first player not seen at every other)\n", unmatched);
}

void placeAgainAfterSteps(std::chrono::milliseconds duration)
{
    Pty pty;
    // 2023-11-14 22:13:20 UTC, running on from there.
    const playback::CycleEpoch epoch {std::chrono::seconds(1'700'000'000)};
    TestClock clock(WallClock::Time(epoch) + 123'456'789ns, TestClock::Runs::WithMonotonicClock);
    LampSession session(pty.slavePath(), nullptr);
    session.setClockLock(epoch, &clock);
    session.open();
    session.play(pattern::scan(pattern(duration)).frames);
    std::vector<Clock::duration> ahead;
    std::vector<Clock::duration> back;
    int wrong = 0;
    QTimer steps;
    int step = 0;
    QObject::connect(&steps, &QTimer::timeout, &session, [&] {
        pty.read(0ms, 1ms);
        const auto by = step % 2 == 0 ? 500ms : -500ms;
        const Clock::time_point stepped = Clock::now();
        const WallClock::Time from = clock.now() + by;
        clock.step(by);
        const WallClock::Time to = clock.now();
        // The frame due then is on the line once the step has been heard.
        pollfd p {pty.masterFd(), POLLIN, 0};
        ::poll(&p, 1, 1000);
        (step % 2 == 0 ? ahead : back).push_back(Clock::now() - stepped);
        // The session read the clock while in step(): the frame it shows is one due between the
        // readings before and after.
        const milliseconds cycle = duration * kFramesInPattern;
        const auto dueAt = [&](WallClock::Time t) {
            return int(playback::cyclePoint(t, epoch, cycle).into / duration);
        };
        const int first = dueAt(from);
        const int frames = (dueAt(to) - first + kFramesInPattern) % kFramesInPattern;
        const QByteArray got = pty.read(0ms, 1ms);
        const int shown = got.isEmpty() ? -1 : int(std::uint8_t(got[0])) - 1;
        if (got.isEmpty() || (shown - first + kFramesInPattern) % kFramesInPattern > frames)
            ++wrong;
        if (++step == 2 * kSteps)
            QCoreApplication::quit();
    });
    // Steps at a pace that is no multiple of the frames', so they fall anywhere in a frame.
    steps.start(37ms);
    QCoreApplication::exec();
    char what[96];
    (void)std::snprintf(what, sizeof what, "%lld ms frames, placed again after +500 ms",
        static_cast<long long>(duration.count()));
    printFigures(what, ahead);
    (void)std::snprintf(what, sizeof what, "%lld ms frames, placed again after -500 ms",
        static_cast<long long>(duration.count()));
    printFigures(what, back);
    if (wrong > 0)
        std::printf("  (%d steps showed another frame than the one due)\n", wrong);
    session.close();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    for (const int items : {1, kItemsInList}) {
        for (const auto duration : {2ms, 20ms})
            spreadAcrossPlayers(duration, items, folder.path());
    }
    for (const auto duration : {2ms, 20ms})
        placeAgainAfterSteps(duration);
    return 0;
}
