// SPDX-License-Identifier: MIT
// What the shown window costs beside lamp-play: both programs play the same 2 ms frames onto
// pseudo-terminals in one run, the window on an X server of its own, and the figures are printed
// as the window's ratio to lamp-play's, each the median of 3 runs that alternate between them:
// CPU, system calls per frame, frame error idle and while the info box is scrolled and the
// window resized (xdotool), and the peak memory for a 100 MB pattern.
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/WireClock.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = WireClock::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRuns = 3;
constexpr int kFrameMs = 2;
constexpr int kPatternFrames = 1000;
constexpr seconds kSettle {2}; // after the first frame: the window is shown and laid out
constexpr seconds kSpan {5}; // of playing, measured
constexpr seconds kScrolling {10};
constexpr seconds kStartBound {60}; // the 100 MB pattern included
constexpr qint64 kLargeBytes = 100'000'000;
constexpr int kLargeFrameMs = 20;
// The window's default size, and the two it is resized to and fro between while scrolled.
constexpr QSize kSmaller {300, 250};
constexpr QSize kLarger {460, 420};
constexpr int kWheelClicks = 4;

struct Program
{
    const char *name;
    QString path;
    bool window;
};

// A program playing a pattern onto a pseudo-terminal, with its bytes timestamped on the far side.
class Player
{
public:
    Player(const Program &program, const QString &pattern, const XServer &x, const QString &noBus)
        : wire(pty.masterFd())
    {
        process.setProcessEnvironment(
            program.window ? x.environment(noBus) : QProcessEnvironment::systemEnvironment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program.path, {QStringLiteral("--port"), pty.slavePath(), pattern});
        process.waitForStarted();
    }
    ~Player()
    {
        process.terminate(); // the program's orderly stop: lamps off, port closed
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Waits until frames arrive, then for the window to settle; false if none came in time.
    bool playing()
    {
        const Clock::time_point bound = Clock::now() + kStartBound;
        while (wire.frames().size() < 10 && Clock::now() < bound
            && process.state() == QProcess::Running)
            std::this_thread::sleep_for(milliseconds(20));
        if (wire.frames().size() < 10)
            return false;
        std::this_thread::sleep_for(kSettle);
        return true;
    }

    qint64 pid() const { return process.processId(); }
    WireClock &clock() { return wire; }

private:
    Pty pty;
    WireClock wire;
    QProcess process;
};

// The CPU time all threads of `pid` have used, in seconds (the scheduler's nanoseconds).
double cpuSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

struct Errors
{
    double median = 0;
    double p99 = 0;
    // How late each frame came against the schedule of the whole span: frame k is due k frame
    // durations after the origin that makes no frame early. Unlike the gap, which a late frame
    // and the one caught up after it split between them, it shows a stall in full.
    double lateP99 = 0;
    double lateMax = 0;
};

// |gap between frames - duration| over the frames that arrived.
Errors frameErrors(const std::vector<WireClock::Frame> &frames, int durationMs)
{
    std::vector<double> errors;
    for (size_t k = 1; k < frames.size(); ++k)
        errors.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(frames[k].first - frames[k - 1].first).count()
            - durationMs));
    if (errors.empty())
        return {};
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[size_t(q * double(errors.size() - 1))]; };
    const auto dueFrom = [&](size_t k) {
        return std::chrono::duration<double, std::milli>(frames[k].first - frames[0].first).count()
            - double(k) * durationMs;
    };
    double origin = 0;
    for (size_t k = 0; k < frames.size(); ++k)
        origin = std::min(origin, dueFrom(k));
    std::vector<double> late;
    for (size_t k = 0; k < frames.size(); ++k)
        late.push_back(dueFrom(k) - origin);
    std::sort(late.begin(), late.end());
    return {at(0.5), at(0.99), late[size_t(0.99 * double(late.size() - 1))], late.back()};
}

struct Playing
{
    double cpuPercent = 0;
    Errors errors;
};

// Measures `player` for `span` while `during` runs (it returns when the span is over).
Playing measure(Player &player, seconds span, const std::function<void(Clock::time_point)> &during)
{
    player.clock().clear();
    const double cpu0 = cpuSeconds(player.pid());
    const Clock::time_point wall0 = Clock::now();
    during(wall0 + span);
    const double cpu = cpuSeconds(player.pid()) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return {100.0 * cpu / wall, frameErrors(player.clock().frames(), kFrameMs)};
}

void waitUntil(Clock::time_point end)
{
    std::this_thread::sleep_until(end);
}

// System calls per frame of all threads of the player over kSpan, from strace's count.
std::optional<double> callsPerFrame(Player &player, const QString &counts)
{
    QProcess strace;
    strace.setStandardOutputFile(QProcess::nullDevice());
    strace.setStandardErrorFile(QProcess::nullDevice());
    strace.start(
        QStringLiteral("strace"), {"-f", "-c", "-o", counts, "-p", QString::number(player.pid())});
    if (!strace.waitForStarted())
        return std::nullopt;
    std::this_thread::sleep_for(milliseconds(500)); // attached to every thread
    player.clock().clear();
    std::this_thread::sleep_for(kSpan);
    const size_t frames = player.clock().frames().size();
    ::kill(pid_t(strace.processId()), SIGINT); // detaches and writes the count
    strace.waitForFinished(10000);
    QFile file(counts);
    if (!file.open(QIODevice::ReadOnly) || frames == 0)
        return std::nullopt;
    // Attached a little before the frames were counted: the calls of the first frames' span
    // are added to the count, a few per mille too many.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() >= 4 && columns.constLast() == "total")
            return columns[3].toDouble() / double(frames);
    }
    return std::nullopt;
}

// Scrolls the info box with the mouse wheel, down and up, and resizes the window to and fro,
// until `end`.
void scrollAndResize(const XServer &x, quint64 window, Clock::time_point end)
{
    const QString id = QString::number(window);
    const auto size = [&](QSize s) {
        return QStringList {
            "windowsize", id, QString::number(s.width()), QString::number(s.height())};
    };
    const QStringList wheel = {"click", "--repeat", QString::number(kWheelClicks), "--delay", "25"};
    for (int round = 0; Clock::now() < end && round < 10000; ++round) {
        QStringList chain = {"mousemove", "--window", id, "100", "100"};
        chain += wheel + QStringList {"5"};
        chain += size(round % 2 ? kSmaller : kLarger);
        chain += wheel + QStringList {"4"};
        if (!x.run(QStringLiteral("xdotool"), chain))
            break;
    }
    waitUntil(end);
}

QString writePattern(
    const QTemporaryDir &dir, const QString &name, qint64 atLeast, int durationMs, bool comments)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the pattern");
    QByteArray chunk;
    for (int i = 0; i < kPatternFrames; ++i) {
        const QByteArray value = QByteArray::number(i % 2);
        if (comments)
            chunk += "# frame " + QByteArray::number(i) + " of the pattern\n";
        chunk += "@" + QByteArray::number(durationMs) + "\n" + value + "\n" + value + "\n" + value
            + "\n\n";
    }
    for (qint64 written = 0; written < std::max<qint64>(atLeast, 1); written += chunk.size())
        file.write(chunk);
    return path;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Rows
{
    std::vector<double> cpu, calls, median, p99, scrollMedian, scrollP99, peak;
    std::vector<double> lateP99, lateMax, scrollLateP99, scrollLateMax;
};

void printRow(const char *row, const std::vector<double> &play, const std::vector<double> &window,
    const char *unit)
{
    const double p = median(play);
    const double w = median(window);
    std::printf("| %-44s | %8.3f %-3s | %8.3f %-3s | %6.2fx |\n", row, p, unit, w, unit,
        p > 0 ? w / p : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QString tool = XServer::missingTool();
    if (tool.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        tool = QStringLiteral("strace");
    if (!tool.isEmpty()) {
        std::printf("bench_window: skipped, %s is not installed\n", qPrintable(tool));
        return 0;
    }
    const XServer x;
    if (!x.isValid())
        qFatal("no X server");
    const QTemporaryDir dir;
    const QString noBus = dir.filePath(QStringLiteral("no-bus"));
    const QString counts = dir.filePath(QStringLiteral("counts"));
    const QString pattern = writePattern(dir, QStringLiteral("fast.txt"), 0, kFrameMs, true);
    // Other builds of the two programs may be named, to compare them on this benchmark.
    const QStringList arguments = QCoreApplication::arguments();
    const Program programs[] = {{"lamp-play", arguments.value(1, QStringLiteral(LAMP_PLAY)), false},
        {"window", arguments.value(2, QStringLiteral(LAMP_PLAYER)), true}};

    Rows rows[2];
    for (int run = 0; run < kRuns; ++run) {
        for (int p = 0; p < 2; ++p) {
            const Program &program = programs[p];
            Player player(program, pattern, x, noBus);
            if (!player.playing())
                qFatal("%s did not play", program.name);
            const Playing idle = measure(player, kSpan, waitUntil);
            rows[p].cpu.push_back(idle.cpuPercent);
            rows[p].median.push_back(idle.errors.median);
            rows[p].p99.push_back(idle.errors.p99);
            rows[p].lateP99.push_back(idle.errors.lateP99);
            rows[p].lateMax.push_back(idle.errors.lateMax);
            // Before the window is resized: made smaller, it would hide the box's scroll bar.
            const std::optional<double> calls = callsPerFrame(player, counts);
            rows[p].calls.push_back(calls.value_or(0));
            if (program.window) {
                const QList<quint64> windows = x.visibleWindows(player.pid());
                if (windows.isEmpty())
                    qFatal("the window is not shown");
                const Playing scrolled = measure(player, kScrolling,
                    [&](Clock::time_point end) { scrollAndResize(x, windows.first(), end); });
                rows[p].scrollMedian.push_back(scrolled.errors.median);
                rows[p].scrollP99.push_back(scrolled.errors.p99);
                rows[p].scrollLateP99.push_back(scrolled.errors.lateP99);
                rows[p].scrollLateMax.push_back(scrolled.errors.lateMax);
            }
            (void)std::fprintf(stderr,
                "run %d %s: cpu %.2f %%, %.2f calls a frame, error %.3f/%.3f ms\n", run + 1,
                program.name, idle.cpuPercent, calls.value_or(0), idle.errors.median,
                idle.errors.p99);
        }
    }

    // A comment before each frame of 20 ms, 100 MB: peak memory while it plays.
    const QString large
        = writePattern(dir, QStringLiteral("large.txt"), kLargeBytes, kLargeFrameMs, true);
    const double fileBytes = double(QFileInfo(large).size());
    for (int run = 0; run < kRuns; ++run) {
        for (int p = 0; p < 2; ++p) {
            Player player(programs[p], large, x, noBus);
            if (!player.playing())
                qFatal("%s did not play the large pattern", programs[p].name);
            rows[p].peak.push_back(
                double(processes::statusKb("VmHWM", player.pid())) * 1024 / fileBytes);
        }
    }

    std::printf("\n%d runs each, alternating; medians. Frames of %d ms, %d frames with a comment "
                "each, looped; error is |gap between frames - duration|, lateness is against the "
                "schedule of the whole span; lamp-play has no window, "
                "so its rows while scrolling are those of it playing alone.\n\n",
        kRuns, kFrameMs, kPatternFrames);
    std::printf("| %-44s | %12s | %12s | %7s |\n", "figure", "lamp-play", "window", "ratio");
    std::printf("|---|---:|---:|---:|\n");
    printRow("CPU, 2 ms frames", rows[0].cpu, rows[1].cpu, "%");
    printRow("system calls per frame", rows[0].calls, rows[1].calls, "");
    printRow("frame error median, idle", rows[0].median, rows[1].median, "ms");
    printRow("frame error p99, idle", rows[0].p99, rows[1].p99, "ms");
    printRow(
        "frame error median, scrolled and resized", rows[0].median, rows[1].scrollMedian, "ms");
    printRow("frame error p99, scrolled and resized", rows[0].p99, rows[1].scrollP99, "ms");
    printRow("window's own: scrolled / idle, p99", rows[1].p99, rows[1].scrollP99, "ms");
    printRow("lateness p99, idle", rows[0].lateP99, rows[1].lateP99, "ms");
    printRow("lateness largest, idle", rows[0].lateMax, rows[1].lateMax, "ms");
    printRow("lateness p99, scrolled and resized", rows[0].lateP99, rows[1].scrollLateP99, "ms");
    printRow(
        "lateness largest, scrolled and resized", rows[0].lateMax, rows[1].scrollLateMax, "ms");
    printRow("peak memory / file, 100 MB pattern", rows[0].peak, rows[1].peak, "x");
    return 0;
}
