// SPDX-License-Identifier: MIT
// What the live input costs lamp-play, on a pseudo-terminal read on a thread of the bench's own,
// every socket on 127.0.0.1:
//   - a flood (100,000 datagrams a second for 10 s, good E1.31 packets of another universe and
//     garbage in turn) against an idle pattern of 2 ms frames: the frames' timing, and
//     lamp-play's memory before and after;
//   - lamp-play's CPU time over 10 s of a 2 ms pattern: plain, listening, and taking 44 packets a
//     second (a console's refresh);
//   - packet-to-byte latency at 44 and at 500 packets a second: from each packet's send to the
//     frame of its levels on the line.
// Prints figures, asserts nothing.
#include "live/LivePacket.h"
#include "support/LampPlay.h"
#include "support/LivePackets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrameMs = 2;
// Together with kFrameMs this makes 5000 x 2 ms = 10 s of pattern, the same length as kRun.
constexpr int kFrames = 5000;
constexpr std::chrono::seconds kRun {10};
constexpr int kFloodPerMs = 100; // 100,000 a second
constexpr int kRounds = 3;
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Each frame as it arrives: when, and its three bytes.
class Wire
{
public:
    struct Frame
    {
        Clock::time_point at;
        std::array<std::uint8_t, 3> bytes;
    };
    // The descriptor is borrowed and never closed here, so a Wire must end before the pty it
    // reads; the callers declare it after their LampPlay for that reason.
    explicit Wire(int fd) : fd(fd), reader([this] { run(); }) { }
    // The join can take up to one poll timeout, 50 ms, because the reader looks at the flag only
    // between polls.
    ~Wire()
    {
        stop = true;
        reader.join();
    }
    // Hands out a copy made under the lock, so the reader can go on appending while the caller
    // works through it.
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Drops whole frames only. partial and filled stay as they are, so a frame that is half
    // received now is completed later and the grouping in threes is kept.
    void clear()
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }

private:
    void run()
    {
        while (!stop) {
            pollfd p {fd, POLLIN, 0};
            // The timeout lets the loop see stop even when the line is silent; a poll that fails
            // is treated like one that ran out.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // One time serves every byte of this read, taken before the lock so that waiting for a
            // caller's copy does not count. Frames that arrive in the same read therefore show a
            // gap of 0.
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex);
            // A failed read gives n = -1 and the loop does not run.
            for (ssize_t i = 0; i < n; ++i) {
                // Frames are told apart by counting alone: every third byte completes one, even
                // when its bytes come from different reads. Only the reader thread touches partial
                // and filled, but seen needs the lock.
                partial[filled++] = std::uint8_t(buffer[i]);
                if (filled == 3) {
                    seen.push_back({now, partial});
                    filled = 0;
                }
            }
        }
    }
    int fd;
    std::atomic<bool> stop {false};
    mutable std::mutex mutex;
    std::vector<Frame> seen;
    std::array<std::uint8_t, 3> partial {};
    int filled = 0;
    // Declared last because the thread starts in the constructor and uses the members above, which
    // must be initialised by then.
    std::thread reader;
};

// The time between packets sent `rate` a second.
Clock::duration every(double rate)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate));
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the values by copy since it sorts them. The early return for an empty set also keeps
// size() - 1 from wrapping round.
void quantiles(const char *name, std::vector<double> values, const char *unit)
{
    if (values.empty()) {
        std::printf("%-28s none\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    // The rank is rounded down, without interpolation: of 100 values, p99 is index 0.99 x 99 =
    // 98.01, so 98, and the median is index 49.
    const auto at = [&](double q) { return values[size_t(q * double(values.size() - 1))]; };
    std::printf("%-28s %6zu  median %7.3f  p99 %7.3f  max %8.3f %s\n", name, values.size(), at(0.5),
        at(0.99), values.back(), unit);
    (void)std::fflush(stdout);
}

// Measures each gap against the nominal frame, early or late alike: gaps of 2.3 ms and 1.8 ms give
// 0.3 and 0.2. Fewer than two frames give no gap, which prints as "none".
void frameErrors(const char *name, const std::vector<Wire::Frame> &frames)
{
    std::vector<double> errors;
    for (size_t k = 1; k < frames.size(); ++k)
        errors.push_back(std::fabs(ms(frames[k].at - frames[k - 1].at) - kFrameMs));
    quantiles(name, errors, "ms off 2 ms");
}

// Finds the line of /proc status that starts with field, colon included, and returns its first
// number: "VmRSS:  5120 kB" gives 5120. Returns -1 if the file cannot be opened or has no such
// line.
long kib(const char *field, qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// User and system time of the process so far.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last one. Index 0 is then the third field of stat, the state, and 11 and 12
    // are utime and stime, in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// The second level mirrors the first and the third is fixed, so level 10 gives 10, 245, 0x55, the
// signature latency() looks for on the line.
QByteArray packet(int universe, std::uint8_t sequence, std::uint8_t level)
{
    livetest::E131 e131;
    e131.universe = universe;
    e131.sequence = sequence;
    e131.data = livetest::levelsAt(1, level, std::uint8_t(255 - level), 0x55);
    return e131.bytes();
}

// Returns only once lamp-play has reported that it is ready. With live input that is the listening
// message, so no packet is sent before there is a socket to take it.
bool startPlay(
    LampPlay &play, const QStringList &live, const QString &path, const QString &control = {})
{
    QStringList arguments {"--no-state"};
    arguments
        += control.isEmpty() ? QStringList {"--no-control"} : QStringList {"--control", control};
    if (!live.isEmpty())
        arguments += QStringList {"--live-address", "127.0.0.1"} + live;
    return play.start(arguments + QStringList {path})
        && play.waitForMessage(live.isEmpty() ? "loaded" : "live: listening for ");
}

// What lamp-ctl status says of the packets.
QByteArray counted(const QString &control)
{
    QProcess ctl;
    ctl.start(QStringLiteral(LAMP_CTL), {"--socket", control, "status"});
    ctl.waitForFinished(10000);
    // Keeps what follows the last ", " of the output. The socket must still be served, so call
    // this before lamp-play is terminated.
    const QByteArray line = ctl.readAllStandardOutput().trimmed();
    return line.mid(line.lastIndexOf(", ") + 2);
}

void flood(const QString &path)
{
    const QString control = QFileInfo(path).dir().filePath(QStringLiteral("control"));
    // Idle and flooded runs alternate, each with a fresh lamp-play that listens in both cases, so
    // the flood is the only difference between them.
    for (int round = 0; round < kRounds; ++round)
        for (const bool flooded : {false, true}) {
            LampPlay play;
            if (!startPlay(play, {"--e131", "1"}, path, control))
                qFatal("lamp-play did not start");
            Wire wire(play.pty.masterFd());
            std::this_thread::sleep_for(500ms);
            const long before = kib("VmRSS:", play.process.processId());
            // Forgets the frames of the start and the settling time, so the figures cover the run
            // alone.
            wire.clear();
            long sent = 0;
            QUdpSocket socket;
            const QByteArray other = packet(2, 0, 1);
            const QByteArray garbage(200, 'x');
            const auto start = Clock::now();
            // Deadlines advance from start, not from the last wake-up, so a late tick is caught up
            // instead of stretching the run: 10,000 ticks of 100 datagrams.
            for (auto next = start; next < start + kRun; next += 1ms) {
                std::this_thread::sleep_until(next);
                if (!flooded)
                    continue;
                for (int k = 0; k < kFloodPerMs; ++k, ++sent)
                    socket.writeDatagram(k % 2 ? other : garbage, kLoopback, live::kE131Port);
            }
            // Copied before counted() starts a process of its own, which could otherwise disturb
            // the last frames.
            const std::vector<Wire::Frame> frames = wire.frames();
            const long after = kib("VmRSS:", play.process.processId());
            // The peak covers the process's whole life, loading the pattern included, so it can
            // exceed both other figures.
            const long peak = kib("VmHWM:", play.process.processId());
            char name[64];
            (void)std::snprintf(
                name, sizeof name, "%s (%ld sent)", flooded ? "flood" : "idle", sent);
            frameErrors(name, frames);
            std::printf("%-28s rss %ld KiB before, %ld after, peak %ld; %s\n", "", before, after,
                peak, counted(control).constData());
            play.process.terminate();
            play.finish();
        }
}

void cpu(const QString &path)
{
    for (int round = 0; round < kRounds; ++round)
        for (const int kind : {0, 1, 2}) {
            LampPlay play;
            if (!startPlay(play, kind == 0 ? QStringList() : QStringList {"--e131", "1"}, path))
                qFatal("lamp-play did not start");
            std::this_thread::sleep_for(500ms);
            const qint64 pid = play.process.processId();
            // Read after the settling time, so that starting up and loading are not charged to the
            // run.
            const double from = cpuSeconds(pid);
            QUdpSocket socket;
            const auto start = Clock::now();
            int n = 0;
            // All three kinds wake at the same pace and only the last sends, so the bench's own
            // load stays alike. Sequence and level both wrap from 255 to 0.
            for (auto next = start; next < start + kRun; next += every(44), ++n) {
                std::this_thread::sleep_until(next);
                if (kind == 2)
                    socket.writeDatagram(
                        packet(1, std::uint8_t(n), std::uint8_t(n)), kLoopback, live::kE131Port);
            }
            const double used = cpuSeconds(pid) - from;
            const char *names[] = {"plain play", "listening, no packet", "44 packets a second"};
            std::printf("%-28s cpu %.3f s in %lld s (%.2f %%)\n", names[kind], used,
                static_cast<long long>(kRun.count()), 100 * used / double(kRun.count()));
            (void)std::fflush(stdout);
            play.process.terminate();
            play.finish();
        }
}

void latency(const QString &path, int rate)
{
    LampPlay play;
    if (!startPlay(play, {"--e131", "1"}, path))
        qFatal("lamp-play did not start");
    Wire wire(play.pty.masterFd());
    std::this_thread::sleep_for(500ms);
    QUdpSocket socket;
    // Levels 1..200, each once, so that a frame names the packet it came from; the pattern's
    // frames have 0x55 nowhere in channel 3.
    std::vector<Clock::time_point> sentAt(256);
    const auto start = Clock::now();
    // About four seconds of packets, capped at 200 so that no level repeats: 176 at 44 a second,
    // 200 at 500 a second.
    const int count = std::min(200, rate * 4);
    for (int n = 1; n <= count; ++n) {
        std::this_thread::sleep_until(start + n * every(rate));
        // Stamped before the send, so the cost of sending is part of the delay.
        sentAt[std::size_t(n)] = Clock::now();
        socket.writeDatagram(
            packet(1, std::uint8_t(n), std::uint8_t(n)), kLoopback, live::kE131Port);
    }
    std::this_thread::sleep_for(500ms);
    std::vector<double> delays;
    std::vector<bool> seen(256);
    for (const Wire::Frame &frame : wire.frames()) {
        const int n = frame.bytes[0];
        // Accepts a frame only if all three bytes fit one packet, and only the first such frame,
        // since later ones merely repeat its levels. A packet whose levels never reach the line
        // adds no delay, so the count printed may be lower than the number sent.
        if (frame.bytes[2] != 0x55 || frame.bytes[1] != 255 - n || n < 1 || n > count || seen[n])
            continue;
        seen[std::size_t(n)] = true;
        delays.push_back(ms(frame.at - sentAt[std::size_t(n)]));
    }
    char name[64];
    (void)std::snprintf(name, sizeof name, "latency at %d/s (%d sent)", rate, count);
    quantiles(name, delays, "ms");
    play.process.terminate();
    play.finish();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the pattern");
    for (int i = 0; i < kFrames; ++i) {
        // Values run from 1 to 64, written in binary, and so stay below 0x55, which is 85.
        const QByteArray value = QByteArray::number(1 + i % 64, 2); // never 0x55 in channel 3
        file.write("@" + QByteArray::number(kFrameMs) + "\n" + value + "\n" + value + "\n" + value
            + "\n\n");
    }
    // Closing flushes the text, which lamp-play must find complete when it opens the file.
    file.close();
    std::printf("== a flood against an idle pattern of %d ms frames\n", kFrameMs);
    flood(path);
    std::printf("== lamp-play's CPU time\n");
    cpu(path);
    std::printf("== packet to byte\n");
    for (const int rate : {44, 500})
        latency(path, rate);
    return 0;
}
