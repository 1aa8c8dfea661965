// SPDX-License-Identifier: MIT
// The gap between a list's items when the next one is large: lamp-play plays a list of a small
// item (frames of 2 ms, each 1, 1, 1) and a 10 MB one (frames of 2 ms, each 2, 2, 2, then 10 MB of
// comments) round and round, alone and with --sync; a thread stamps each frame's arrival on the
// monotonic clock. The gap before each item's first frame is taken against the 2 ms the frame
// before lasts. Pseudo-terminals; prints figures, asserts nothing.
//   bench_listgap [FOLDER]   (FOLDER: the lamp-play of another build, to compare)
#include "support/Pty.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFramesAnItem = 50;
constexpr qint64 kLargeBytes = qint64(10) * 1024 * 1024;
constexpr auto kFrame = 2ms;
constexpr auto kPlayed = 12s;

struct Arrival
{
    int value;
    Clock::time_point at;
};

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
        for (; partial.size() >= 3; partial.remove(0, 3))
            arrivals.push_back({int(std::uint8_t(partial[0])), now});
    }
}

QByteArray frames(int value)
{
    const QByteArray channel = QByteArray::number(value, 2) + '\n';
    QByteArray text;
    for (int k = 0; k < kFramesAnItem; ++k)
        text += "@2\n" + channel + channel + channel + '\n';
    return text;
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void run(const QString &play, const QString &list, bool synced)
{
    Pty pty;
    std::vector<Arrival> arrivals;
    std::atomic<bool> stop = false;
    std::thread reader(readLine, pty.masterFd(), std::ref(arrivals), std::cref(stop));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {"--port", pty.slavePath(), "--loops", "1", "--no-control"};
    if (synced)
        arguments += "--sync";
    process.start(play, arguments + QStringList {list});
    if (!process.waitForStarted(10000)) {
        std::printf("%s did not start\n", qPrintable(play));
        stop = true;
        reader.join();
        return;
    }
    std::this_thread::sleep_for(kPlayed);
    process.terminate();
    process.waitForFinished(10000);
    stop = true;
    reader.join();

    // Each change of value from 1 to 2 is the large item's first frame, from 2 to 1 the small's.
    std::vector<double> toLarge;
    std::vector<double> toSmall;
    for (std::size_t k = 1; k < arrivals.size(); ++k) {
        const Arrival &before = arrivals[k - 1];
        const Arrival &now = arrivals[k];
        if (before.value == now.value || before.value == 0 || now.value == 0)
            continue;
        (now.value == 2 ? toLarge : toSmall).push_back(std::abs(ms(now.at - before.at - kFrame)));
    }
    const auto print = [synced](const char *what, std::vector<double> gaps) {
        if (gaps.empty()) {
            std::printf("%s%s: nothing measured\n", what, synced ? " (--sync)" : "");
            return;
        }
        std::sort(gaps.begin(), gaps.end());
        std::printf("%s%s: the gap off 2 ms: median %.3f ms, largest %.3f ms (%zu items)\n", what,
            synced ? " (--sync)" : "", gaps[gaps.size() / 2], gaps.back(), gaps.size());
    };
    print("to the 10 MB item", toLarge);
    print("to the small item", toSmall);
}

} // namespace

int main(int argc, char *argv[])
{
    const QString play = argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/lamp-play")
                                  : QStringLiteral(LAMP_PLAY);
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.txt"));
    const QString large = dir.filePath(QStringLiteral("large.txt"));
    const QString list = dir.filePath(QStringLiteral("list.m3u"));
    QByteArray comments = frames(2);
    const QByteArray line = "# " + QByteArray(76, 'c') + '\n';
    while (comments.size() < kLargeBytes)
        comments += line;
    if (!dir.isValid() || !write(small, frames(1)) || !write(large, comments)
        || !write(list, "small.txt\nlarge.txt\n")) {
        std::printf("cannot write the patterns\n");
        return 1;
    }
    std::printf("lamp-play: %s\n", qPrintable(play));
    run(play, list, false);
    run(play, list, true);
    return 0;
}
