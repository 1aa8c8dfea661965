// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as a pattern file through the window's loader, then plays every frame of
// the result through the real player into a pseudo-terminal, and checks what must always hold:
// three bytes per frame shown, every interval within the timer's bounds, and an info box made
// only of the file's own comment lines and the frame records.
#include "support/TestWindow.h"

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Draining the master this often keeps the line far from the control's backlog limit.
constexpr qsizetype kTicksPerDrain = 128;

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

class Harness
{
public:
    Harness() : app(argc, argv), path(dir.filePath(QStringLiteral("input.txt")))
    {
        t.pty.read(); // the all-off bytes
    }

    void run(const std::uint8_t *data, size_t size)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            violated("could not write the input file");
        file.close();

        frmMain &w = *t.window;
        frmMainAccess::LoadFile(w, path);
        checkInfo(w);

        const pattern::FrameRecords &frames = frmMainAccess::strFrames(w);
        const TimerControl &timer = frmMainAccess::timer(w);
        qsizetype bytes = 0;
        for (qsizetype shown = 1; shown <= frames.size(); ++shown) {
            frmMainAccess::tick(w);
            if (timer.Interval() < FrameTimer::kMinInterval
                || timer.Interval() > FrameTimer::kMaxInterval)
                violated("interval out of bounds");
            if (shown % kTicksPerDrain == 0)
                bytes += t.pty.read(std::chrono::milliseconds(0)).size();
        }
        bytes += t.pty.read(std::chrono::milliseconds(0)).size();
        if (!frmMainAccess::port(w).PortOpen())
            violated("the port closed");
        if (bytes != 3 * frames.size())
            violated("not three bytes per frame");
    }

private:
    static void checkInfo(const frmMain &w)
    {
        const QString info = frmMainAccess::info(w);
        if (info.isEmpty())
            return;
        if (!info.endsWith(u"\r\n"))
            violated("info entry without CR LF");
        const QStringList entries = info.first(info.size() - 2).split(QStringLiteral("\r\n"));
        const QStringList lines = frmMainAccess::strData(w).split(u'\n');
        const QSet<QString> fileLines(lines.cbegin(), lines.cend());
        const pattern::FrameRecords &frames = frmMainAccess::strFrames(w);
        qsizetype record = 0;
        for (const QString &entry : entries) {
            if (entry.startsWith(u'#')) {
                if (!fileLines.contains(entry))
                    violated("a comment that is not a line of the file");
            } else if (record >= frames.size() || entry != frames.at(record++)) {
                violated("an entry that is neither a comment nor the next frame record");
            }
        }
        if (record != frames.size())
            violated("a frame record missing from the info box");
    }

    int argc = 1;
    char name[8] = "fuzz";
    char *argv[2] = {name, nullptr};
    QApplication app;
    QTemporaryDir dir;
    QString path;
    TestWindow t;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static Harness harness; // one window for the whole run: building one per input costs more
    harness.run(data, size);
    return 0;
}
