// SPDX-License-Identifier: MIT
// What lamp-play and lamp-check pay against the floor, a plain C player (floor-player): the CPU
// and the system calls of playing 2 ms frames, and the start, the end of the check and the peak
// memory for a 100 MB pattern with a comment per 20 ms frame. Each figure is the median of 3
// runs, the programs taking turns, and is printed with its ratio to the floor's. Pseudo-
// terminals; prints figures, asserts nothing.
//   bench_programs [FOLDER]   (FOLDER: the lamp-play and lamp-check of another build, to compare)
#include "support/Pty.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 3;
constexpr int kBytesPerFrame = 3;
// The two lengths of the steady pattern: what the longer costs beyond the shorter is what its
// extra frames cost, without the start and the end.
constexpr int kShortRun = 250;
constexpr int kLongRun = 1250;
constexpr double kFrameMs = 2;
constexpr qint64 kLargeSize = 100'000'000;
// lamp-play holds its first frame for the interval before any frame; the floor does not.
constexpr auto kHold = 300ms;

enum class Program { Floor, Play, Check };
const char *const kNames[] = {"C floor", "lamp-play", "lamp-check"};

// Arrival of the first frame after the all-off bytes, read on a thread of its own so that its
// time does not wait for anything else.
class FirstFrame
{
public:
    explicit FirstFrame(int fd) : fd(fd), reader([this] { run(); }) { }
    ~FirstFrame()
    {
        stop = true;
        reader.join();
    }
    std::optional<Clock::time_point> at() const
    {
        return seen ? std::optional(Clock::time_point(Clock::duration(when.load()))) : std::nullopt;
    }

private:
    void run()
    {
        long long bytes = 0;
        while (!stop) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n > 0 && !seen && bytes + n > kBytesPerFrame) {
                when = now.time_since_epoch().count();
                seen = true;
            }
            bytes += std::max<ssize_t>(n, 0);
        }
    }

    int fd;
    std::atomic<bool> stop {false};
    std::atomic<bool> seen {false};
    std::atomic<Clock::rep> when {0};
    std::thread reader;
};

struct Child
{
    pid_t pid = -1;
    Clock::time_point started;
};

// Starts argv with stdout to /dev/null and stderr to `errors`.
Child spawn(const std::vector<QByteArray> &arguments, const QByteArray &errors)
{
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (const QByteArray &a : arguments)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Child child;
    child.started = Clock::now();
    if (::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits for the child's end: its CPU seconds and its peak memory in kB, or nothing if it failed.
std::optional<std::pair<double, long>> reap(const Child &child)
{
    int status = 0;
    rusage usage {};
    if (child.pid < 0 || ::wait4(child.pid, &status, 0, &usage) != child.pid)
        return std::nullopt;
    const auto seconds
        = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    if (WIFEXITED(status) && WEXITSTATUS(status) > 1)
        return std::nullopt;
    return std::pair(seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss);
}

long statusKb(pid_t pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Setup
{
    QTemporaryDir dir;
    QByteArray floor = FLOOR_PLAYER;
    QByteArray play = LAMP_PLAY;
    QByteArray check = LAMP_CHECK;
    QByteArray errors;
    QByteArray large;
    QByteArray steady[2];
    QByteArray strace = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("strace")));

    // The command that plays `pattern` once on `port`.
    std::vector<QByteArray> playing(Program p, const QByteArray &port, const QByteArray &pattern)
    {
        if (p == Program::Floor)
            return {floor, port, pattern, "1"};
        return {play, "--port", port, "--loops", "1", pattern};
    }
};

bool writeRepeated(const QString &path, qint64 frames, const std::function<QByteArray(qint64)> &f)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (qint64 i = 0; i < frames; ++i) {
        chunk += f(i);
        if (chunk.size() > 1'000'000 || i + 1 == frames) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return true;
}

// CPU in percent of the wall time of the extra frames, and system calls per extra frame.
struct Steady
{
    double cpu = -1;
    double calls = -1;
};

// The system calls strace counted for one run, or -1.
double straceCalls(Setup &s, Program p, const QByteArray &pattern)
{
    if (s.strace.isEmpty())
        return -1;
    Pty pty;
    const QByteArray counts = s.dir.filePath(QStringLiteral("counts")).toLocal8Bit();
    std::vector<QByteArray> command {s.strace, "-f", "-c", "-o", counts};
    for (QByteArray &a : s.playing(p, pty.slavePath().toLocal8Bit(), pattern))
        command.push_back(a);
    FirstFrame drain(pty.masterFd());
    if (!reap(spawn(command, s.errors)))
        return -1;
    QFile file(QString::fromLocal8Bit(counts));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() >= 4 && columns.last() == "total")
            return columns.at(3).toDouble();
    }
    return -1;
}

Steady steady(Setup &s, Program p)
{
    double cpu[2] = {};
    double calls[2] = {};
    for (int k = 0; k < 2; ++k) {
        Pty pty;
        FirstFrame drain(pty.masterFd());
        const auto used
            = reap(spawn(s.playing(p, pty.slavePath().toLocal8Bit(), s.steady[k]), s.errors));
        if (!used)
            return {};
        cpu[k] = used->first;
        calls[k] = straceCalls(s, p, s.steady[k]);
    }
    const double extra = kLongRun - kShortRun;
    return {100.0 * (cpu[1] - cpu[0]) / (extra * kFrameMs / 1000.0),
        calls[0] < 0 || calls[1] < 0 ? -1 : (calls[1] - calls[0]) / extra};
}

// Milliseconds from the start to the first frame (lamp-check: to its end), without lamp-play's
// hold, and the peak memory over the file's size once the check has told its summary.
struct Large
{
    double ms = -1;
    double memory = -1;
};

Large large(Setup &s, Program p)
{
    if (p == Program::Check) {
        const Child child = spawn({s.check, "-q", s.large}, s.errors);
        const auto used = reap(child);
        if (!used)
            return {};
        return {std::chrono::duration<double, std::milli>(Clock::now() - child.started).count(),
            double(used->second) * 1024 / double(kLargeSize)};
    }
    Pty pty;
    const FirstFrame first(pty.masterFd());
    const QByteArray port = pty.slavePath().toLocal8Bit();
    const Child child = p == Program::Floor ? spawn({s.floor, port, s.large}, s.errors)
                                            : spawn({s.play, "--port", port, s.large}, s.errors);
    Large result;
    const Clock::time_point limit = Clock::now() + 120s;
    while (!first.at() && Clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    if (first.at())
        result.ms = std::chrono::duration<double, std::milli>(
            *first.at() - child.started - (p == Program::Play ? kHold : 0ms))
                        .count();
    // lamp-play's peak is once its check has told the summary.
    QFile errors(QString::fromLocal8Bit(s.errors));
    while (p == Program::Play && Clock::now() < limit
        && !(errors.open(QIODevice::ReadOnly) && errors.readAll().contains("loaded "))) {
        errors.close();
        std::this_thread::sleep_for(10ms);
    }
    result.memory = double(statusKb(child.pid, "VmHWM")) * 1024 / double(kLargeSize);
    ::kill(child.pid, SIGTERM);
    reap(child);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void row(
    const char *figure, const std::vector<double> (&runs)[3], const char *format, bool playersOnly)
{
    const double floor = median(runs[0]);
    std::printf("| %s |", figure);
    for (int p = 0; p < 3; ++p) {
        const double value = median(runs[p]);
        if ((playersOnly && p == int(Program::Check)) || value < 0) {
            std::printf(" - |");
            continue;
        }
        std::printf(" ");
        std::printf(format, value);
        if (p > 0 && floor > 0)
            std::printf(" (%.2fx)", value / floor);
        std::printf(" |");
    }
    std::printf("\n");
    (void)std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    Setup s;
    if (argc > 1) {
        s.play = QByteArray(argv[1]) + "/lamp-play";
        s.check = QByteArray(argv[1]) + "/lamp-check";
    }
    s.errors = s.dir.filePath(QStringLiteral("errors")).toLocal8Bit();
    s.large = s.dir.filePath(QStringLiteral("large.txt")).toLocal8Bit();
    const qint64 frames = kLargeSize / 40; // 40 bytes each
    if (!writeRepeated(QString::fromLocal8Bit(s.large), frames, [](qint64 i) {
            const QByteArray v = QByteArray::number(i % 255 + 1, 2).rightJustified(8, '0') + '\n';
            return "# frame\n@20\n" + v + v + v + '\n';
        }))
        return 1;
    for (int k = 0; k < 2; ++k) {
        s.steady[k] = s.dir.filePath(QStringLiteral("steady%1.txt").arg(k)).toLocal8Bit();
        if (!writeRepeated(
                QString::fromLocal8Bit(s.steady[k]), k == 0 ? kShortRun : kLongRun, [](qint64 i) {
                    const QByteArray v = QByteArray::number(i % 2) + '\n';
                    return "@2\n" + v + v + v + '\n';
                }))
            return 1;
    }

    std::vector<double> cpu[3], calls[3], start[3], memory[3];
    for (int run = 0; run < kRuns; ++run) {
        for (const Program p : {Program::Floor, Program::Play, Program::Check}) {
            if (p != Program::Check) {
                const Steady st = steady(s, p);
                cpu[int(p)].push_back(st.cpu);
                calls[int(p)].push_back(st.calls);
            }
            const Large l = large(s, p);
            start[int(p)].push_back(l.ms);
            memory[int(p)].push_back(l.memory);
        }
    }
    std::printf("| figure (median of %d alternating runs; ratio to the floor) | %s | %s | %s |\n"
                "|---|---:|---:|---:|\n",
        kRuns, kNames[0], kNames[1], kNames[2]);
    row("CPU playing 2 ms frames, idle", cpu, "%.2f %%", true);
    row("system calls per frame", calls, "%.2f", true);
    row("100 MB pattern (a comment per 20 ms frame): start to first frame (lamp-play without "
        "its 300 ms hold; lamp-check: to its end)",
        start, "%.0f ms", false);
    row("the same: peak memory / file size", memory, "%.2fx", false);
    return 0;
}
