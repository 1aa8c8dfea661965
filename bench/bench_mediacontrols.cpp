// SPDX-License-Identifier: MIT
// What the media controls cost the frames: the built window plays 2 ms frames into a pseudo-
// terminal on a session bus of its own, idle and while playerctl asks its status in a loop, and
// the frames' timestamps on the far side give the error of each gap and the torn frames. With
// --open-uri, the window plays 20 ms frames while playerctl opens a 50 MB pattern file: the
// longest gap around the open, against one frame's duration. Prints figures, asserts nothing.
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/SessionBus.h"
#include "support/WireClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr int kDurationMs = 2;
constexpr std::size_t kFrames = 5000; // 10 s of frames a run
constexpr int kRuns = 3;
// A frame whose first and last bytes arrive further apart than this shows a wrong colour mix.
constexpr std::chrono::microseconds kTornGap {100};

enum class Asking {
    Nobody,
    AnotherPlayer, // playerctl runs as often, but no player answers it: what running it costs
    TheWindow,
};

// Asks playerctl for the status again and again while it lives; counts the answers.
class StatusLoop
{
public:
    StatusLoop(const QProcessEnvironment &environment, Asking asking)
    {
        if (asking == Asking::Nobody)
            return;
        const QString player = asking == Asking::TheWindow ? QStringLiteral("lamp_player")
                                                           : QStringLiteral("no_such_player");
        asker = std::thread([this, environment, player] {
            while (!stop) {
                QProcess playerctl;
                playerctl.setProcessEnvironment(environment);
                playerctl.start(QStringLiteral("playerctl"), {"-p", player, "status"});
                if (playerctl.waitForFinished(10000))
                    ++answers;
            }
        });
    }
    ~StatusLoop()
    {
        stop = true;
        if (asker.joinable())
            asker.join();
    }
    int count() const { return answers; }

private:
    std::atomic<bool> stop {false};
    std::atomic<int> answers {0};
    std::thread asker;
};

// The CPU time the main thread of process `pid`, where the frames are played, has used so far, in
// clock ticks.
qint64 mainThreadTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 13 ? -1 : fields[11].toLongLong() + fields[12].toLongLong();
}

void measure(WireClock &wire, const QProcessEnvironment &environment, Asking asking, qint64 pid)
{
    const std::size_t from = wire.count();
    const qint64 ticks = processes::cpuTicks(pid);
    const qint64 mainTicks = mainThreadTicks(pid);
    const StatusLoop loop(environment, asking);
    const auto deadline = WireClock::Clock::now() + 30s;
    while (wire.count() < from + kFrames + 1 && WireClock::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const int answers = loop.count();
    const auto seconds
        = [](qint64 ticks) { return double(ticks) / double(::sysconf(_SC_CLK_TCK)); };
    const double cpu = seconds(processes::cpuTicks(pid) - ticks);
    const double mainCpu = seconds(mainThreadTicks(pid) - mainTicks);
    const std::vector<WireClock::Frame> all = wire.frames();
    if (all.size() < from + kFrames + 1) {
        std::printf("too few frames\n");
        return;
    }
    const std::vector<WireClock::Frame> frames(
        all.begin() + qsizetype(from), all.begin() + qsizetype(from + kFrames + 1));
    std::vector<double> errors;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const double gap
            = std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first)
                  .count();
        errors.push_back(std::fabs(gap - kDurationMs));
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[std::size_t(q * double(errors.size() - 1))]; };
    const auto torn = std::count_if(frames.begin(), frames.end(),
        [](const WireClock::Frame &f) { return f.last - f.first > kTornGap; });
    const char *name = asking == Asking::Nobody ? "idle"
        : asking == Asking::AnotherPlayer       ? "playerctl, another player"
                                                : "playerctl status, the window";
    std::printf("%-29s %zu frames of %d ms: error median %6.3f  p99 %6.3f  max %7.3f ms  torn "
                "%lld  cpu %.2f s (main thread %.2f s)  (%d playerctl runs)\n",
        name, kFrames, kDurationMs, at(0.5), at(0.99), errors.back(), static_cast<long long>(torn),
        cpu, mainCpu, answers);
    (void)std::fflush(stdout);
}

// A pattern file of frames of `durationMs`, `bytes` long or a little more.
bool writePattern(const QString &path, int durationMs, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; file.size() < bytes; ++i) {
        const QByteArray value = QByteArray::number(i % 256, 2);
        file.write("@" + QByteArray::number(durationMs) + "\n" + value + "\n" + value + "\n" + value
            + "\n\n");
    }
    return true;
}

constexpr int kOpenFrameMs = 20;
constexpr qint64 kOpenedBytes = 50 << 20;

// The longest gap between two frames from `from` on, in milliseconds.
double longestGap(const WireClock &wire, std::size_t from)
{
    const std::vector<WireClock::Frame> frames = wire.frames();
    double longest = 0;
    for (std::size_t k = from + 1; k < frames.size(); ++k)
        longest = std::max(longest,
            std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first)
                .count());
    return longest;
}

// The window plays 20 ms frames; playerctl opens a 50 MB file over the media controls.
int measureOpen(const QString &dir, const SessionBus &bus)
{
    const QString small = dir + QStringLiteral("/small.txt");
    const QString large = dir + QStringLiteral("/large.txt");
    if (!writePattern(small, kOpenFrameMs, 40'000)
        || !writePattern(large, kOpenFrameMs, kOpenedBytes))
        return 1;
    Pty pty;
    QProcessEnvironment environment = bus.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess player;
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    WireClock wire(pty.masterFd());
    player.start(QStringLiteral(LAMP_PLAYER), {"--port", pty.slavePath(), small});
    if (!player.waitForStarted(10000))
        return 1;
    std::this_thread::sleep_for(2s); // the start, its all-off bytes and the media controls behind
    for (int run = 0; run < kRuns; ++run) {
        const std::size_t from = wire.count();
        std::this_thread::sleep_for(500ms);
        const auto asked = WireClock::Clock::now();
        QProcess playerctl;
        playerctl.setProcessEnvironment(environment);
        playerctl.start(
            QStringLiteral("playerctl"), {"-p", "lamp_player", "open", "file://" + large});
        playerctl.waitForFinished(60000);
        const double answered
            = std::chrono::duration<double, std::milli>(WireClock::Clock::now() - asked).count();
        const std::size_t after = wire.count();
        const auto deadline = WireClock::Clock::now() + 30s;
        while (wire.count() < after + 50 && WireClock::Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::printf("open of a %lld MB file during %d ms frames: longest gap %7.1f ms (%.1f "
                    "frames), playerctl answered after %.0f ms\n",
            static_cast<long long>(kOpenedBytes >> 20), kOpenFrameMs, longestGap(wire, from),
            longestGap(wire, from) / kOpenFrameMs, answered);
        (void)std::fflush(stdout);
    }
    player.terminate();
    if (!player.waitForFinished(10000)) {
        player.kill();
        player.waitForFinished(5000);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString pattern = dir.filePath(QStringLiteral("fast.txt"));
    QFile file(pattern);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray value = QByteArray::number(i % 256, 2);
        file.write("@" + QByteArray::number(kDurationMs) + "\n" + value + "\n" + value + "\n"
            + value + "\n\n");
    }
    file.close();

    const SessionBus bus;
    if (!bus.isValid()) {
        std::printf("dbus-daemon did not start\n");
        return 1;
    }
    if (argc > 1 && QByteArray(argv[1]) == "--open-uri")
        return measureOpen(dir.path(), bus);
    Pty pty;
    QProcessEnvironment environment = bus.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // "--no-bus": the window without its media controls, idle, for comparison.
    const bool noBus = argc > 1 && QByteArray(argv[1]) == "--no-bus";
    QProcessEnvironment playerEnvironment = environment;
    if (noBus)
        playerEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            "unix:path=" + dir.filePath(QStringLiteral("no-bus")));
    QProcess player;
    player.setProcessEnvironment(playerEnvironment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    WireClock wire(pty.masterFd());
    player.start(QStringLiteral(LAMP_PLAYER), {"--port", pty.slavePath(), pattern});
    if (!player.waitForStarted(10000))
        return 1;
    std::this_thread::sleep_for(1s); // the start and its all-off bytes behind
    for (int run = 0; run < kRuns; ++run) {
        for (const Asking asking : {Asking::Nobody, Asking::AnotherPlayer, Asking::TheWindow}) {
            if (!noBus || asking == Asking::Nobody)
                measure(wire, environment, asking, player.processId());
        }
    }
    player.terminate();
    if (!player.waitForFinished(10000)) {
        player.kill();
        player.waitForFinished(5000);
    }
    return 0;
}
