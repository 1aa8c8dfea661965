// SPDX-License-Identifier: MIT
// How long a pattern file takes to load, against just reading it and cutting it into lines.
#include "pattern/PatternFormat.h"
#include "platform/FileSystem.h"
#include "support/Processes.h"
#include "support/TestWindow.h"
#include "ui/CommonDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>

namespace {

constexpr int kRuns = 5;
// The largest file the original 16-bit line numbers allow.
constexpr qsizetype kBaseLines = 32766;

// Comments and frames with their spacer lines, cut to exactly `lines` lines.
QByteArray patternText(qsizetype lines)
{
    QByteArray text;
    text.reserve(lines * 10);
    for (qsizetype i = 0; i < lines; ++i) {
        switch (i % 6) {
        case 0:
            text += "# frame\n";
            break;
        case 1:
            text += "@20\n";
            break;
        case 5:
            text += "\n";
            break;
        default:
            text += QByteArray::number(i % 256, 2).rightJustified(8, '0') + '\n';
        }
    }
    text.chop(1); // the last line ends the file, so there are exactly `lines` of them
    return text;
}

double bestMs(const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

// How much the peak memory grows while a fresh window loads path, in multiples of its size;
// negative if the kernel cannot reset the peak.
double peakGrowth(const QString &path, qsizetype size)
{
    TestWindow fresh;
    const std::optional<processes::PeakGrowth> peak = processes::PeakGrowth::start();
    if (!peak)
        return -1;
    frmMainAccess::LoadFile(*fresh.window, path);
    return double(peak->kb()) * 1024.0 / double(size);
}

// Heap in use, in bytes.
qint64 heapInUse()
{
    return qint64(::mallinfo2().uordblks);
}

// Load File through the real open dialog, cancelled each time (so the same file is loaded
// again), many times over: the heap should not grow with the count.
void repeatedLoads(const QString &path)
{
    constexpr int kWarmUp = 100;
    constexpr int kMeasured = 300;
    Pty pty;
    auto owned = std::make_unique<FileOpenDialog>();
    FileOpenDialog *dialog = owned.get();
    frmMain window({std::move(owned), pty.slavePath()});
    window.playFile(path);
    QPushButton &load = frmMainAccess::cmdLoad(window);
    const auto loads = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QTimer::singleShot(0, &window, [dialog] { dialog->dismiss(); });
            load.click();
            pty.read(std::chrono::milliseconds(0));
        }
    };
    loads(kWarmUp);
    const qint64 before = heapInUse();
    loads(kMeasured);
    const qint64 growth = heapInUse() - before;
    std::printf("%d loads through the open dialog after %d: heap in use grew by %lld bytes, "
                "%.1f bytes a load\n",
        kMeasured, kWarmUp, static_cast<long long>(growth), double(growth) / kMeasured);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TestWindow t;

    std::printf("%10s %9s %10s %10s %10s %10s %8s %9s\n", "lines", "MB", "load ms", "display ms",
        "scan ms", "split ms", "scan/split", "peak mem");
    double firstLoad = 0;
    for (const qsizetype factor : {1, 10, 100}) {
        const qsizetype lines = kBaseLines * factor;
        const QString path = dir.filePath(QStringLiteral("p%1.txt").arg(factor));
        QFile file(path);
        const QByteArray content = patternText(lines);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return 1;
        file.close();

        const double peak = peakGrowth(path, content.size());
        const double load = bestMs([&] { frmMainAccess::LoadFile(*t.window, path); });
        const QString info = frmMainAccess::info(*t.window);
        const double display = bestMs([&] { frmMainAccess::txtInfo(*t.window).setText(info); });
        qsizetype pieces = 0;
        const double split = bestMs([&] {
            const QString text = QString::fromLatin1(
                *platform::readWholeFile(path, {pattern::kLargestPattern, {}}));
            pieces = text.split(u'\n').size();
        });
        if (pieces != lines)
            return 2;
        if (factor == 1)
            firstLoad = load;
        const double scan = load - display;
        std::printf("%10lld %9.2f %10.2f %10.2f %10.2f %10.2f %8.2f %8.1fx   load x%.1f\n",
            static_cast<long long>(lines), double(content.size()) / 1e6, load, display, scan, split,
            scan / split, peak, load / firstLoad);
    }
    repeatedLoads(dir.filePath(QStringLiteral("p1.txt")));
    return 0;
}
