// SPDX-License-Identifier: MIT
// How soon lamp-play serves a SIGTERM that comes while it reloads a large file: the time to its
// all-off bytes on the line and to its end, against the time the reload alone takes. Pseudo-
// terminals; prints figures, asserts nothing.
#include "support/LampPlay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kFileSize = 200'000'000;
constexpr int kRuns = 3;
// `into` for a SIGTERM sent as soon as lamp-play says the reload plays; -1 waits for it and ends.
constexpr qint64 kOnTheReload = -2;

bool writeRepeated(const QString &path, const QByteArray &block)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = block.repeated(1'000'000 / block.size());
    while (file.size() < kFileSize) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Starts lamp-play on `small` (with --sync when `sync`), then renames `big` over it and sends
// SIGHUP; after `into`, SIGTERM (or, with into -1, waits for the reload to be played; with
// kOnTheReload, sends it as soon as the reload is played). With no `big`, the SIGTERM comes with
// no reload, for comparison. Prints the figures.
void measure(
    const QString &small, const QString &big, const QString &played, qint64 into, bool sync)
{
    QFile::remove(played);
    QFile::copy(small, played);
    LampPlay play;
    const QStringList arguments
        = sync ? QStringList {QStringLiteral("--sync"), played} : QStringList {played};
    if (!play.start(arguments) || !play.waitFor("\x01\x01\x01")) {
        std::printf("lamp-play did not start\n");
        return;
    }
    if (!big.isEmpty()) {
        QFile::link(big, played + ".new"); // a second name, renamed over the played one
        (void)::rename(
            QFile::encodeName(played + ".new").constData(), QFile::encodeName(played).constData());
    }
    const auto pid = pid_t(play.process.processId());
    QElapsedTimer clock;
    clock.start();
    if (!big.isEmpty())
        ::kill(pid, SIGHUP);
    if (into == -1) {
        play.waitForMessage("reloading", 120s);
        std::printf("  the reload alone: played after %lld ms\n", clock.elapsed());
        play.process.terminate();
        play.finish();
        return;
    }
    if (into == kOnTheReload)
        play.waitForMessage("reloading", 120s);
    while (clock.elapsed() < into)
        play.waitFor("\x01\x01\x01", 1ms);
    QElapsedTimer stop;
    stop.start();
    ::kill(pid, SIGTERM);
    play.waitFor(QByteArray(3, '\0'), 120s);
    const qint64 allOff = stop.elapsed();
    play.process.waitForFinished(120000);
    const qint64 ended = stop.elapsed();
    play.finish();
    const char *when = big.isEmpty() ? "after the start, no reload"
        : into == kOnTheReload       ? "as the reload plays"
                                     : "into the reload";
    std::printf("  SIGTERM %4lld ms %s%s: all-off within %lld ms, ended after %lld ms "
                "(status %d)\n",
        std::max<qint64>(into, 0), when, sync ? " (--sync)" : "", allOff, ended,
        play.process.exitCode());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString small = dir.filePath("small.txt");
    const QByteArray ones = "@5\n1\n1\n1\n";
    QFile smallFile(small);
    if (!smallFile.open(QIODevice::WriteOnly) || smallFile.write(ones) != ones.size())
        return 1;
    smallFile.close();
    const struct
    {
        const char *name;
        QByteArray frame;
    } kinds[] = {
        {"200 MB of frames", "# a frame\n@20\n10\n10\n10\n\n"},
        {"200 MB of frames, a warning on each", "@20\n\n10\n10\n\n"},
    };
    std::printf("no reload\n");
    for (int run = 0; run < kRuns; ++run)
        measure(small, {}, dir.filePath("played.txt"), 500, false);
    for (const auto &kind : kinds) {
        const QString big = dir.filePath("big.txt");
        QFile::remove(big);
        if (!writeRepeated(big, kind.frame))
            return 1;
        std::printf("%s\n", kind.name);
        measure(small, big, dir.filePath("played.txt"), -1, false);
        for (int run = 0; run < kRuns; ++run)
            for (const qint64 into : {50, 500, 1500})
                measure(small, big, dir.filePath("played.txt"), into, false);
        // On the clock, the reload's placement needs the pass's timing: measured on the reading
        // thread, it holds no SIGTERM up once the reload plays.
        for (int run = 0; run < kRuns; ++run)
            measure(small, big, dir.filePath("played.txt"), kOnTheReload, true);
    }
    return 0;
}
