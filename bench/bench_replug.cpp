// SPDX-License-Identifier: MIT
// How long the lamp stays dark after its adapter is plugged in again, by how long it was out,
// and what waiting for it costs. The link plays 20 ms frames through a stable name (a symbolic
// link, as /dev/serial/by-id gives) on pseudo-terminals. Prints figures, asserts nothing.
#include "link/LampLink.h"
#include "support/Pty.h"
#include "support/StableName.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr auto kFrame = 20ms;

double processCpuMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the event loop for `span`.
void run(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StableName name;
    auto device = std::make_unique<Pty>();
    name.pointAt(device->slavePath());
    SerialLine line;
    LampLink link(line, LampLink::lampLine(name.path()));
    link.open();
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(kFrame);
    std::uint8_t value = 1;
    QObject::connect(&frames, &QTimer::timeout, &link, [&] {
        link.writeFrame({value, value, value});
        value = std::uint8_t(value % 200 + 1);
    });
    frames.start();

    std::printf("out for   first frame after replug   CPU while out (share of one core)\n");
    for (const auto out : {100ms, 300ms, 1000ms, 3000ms, 10000ms}) {
        // Played on long enough that the link counts it as back for good, not as a device that
        // fails again as soon as it is open (that one is tried ever more slowly).
        run(2500ms);
        device.reset(); // unplugged, and the name goes with it
        name.remove();
        const double cpuBefore = processCpuMs();
        run(out);
        const double cpuShare = (processCpuMs() - cpuBefore) / double(out.count());

        device = std::make_unique<Pty>();
        QElapsedTimer plugged;
        plugged.start();
        name.pointAt(device->slavePath());
        qint64 dark = -1;
        const QDeadlineTimer deadline(10s);
        while (dark < 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!device->read(0ms, 1ms).isEmpty())
                dark = plugged.elapsed();
        }
        std::printf("%6lld ms  %8lld ms                    %.2f %%\n", qint64(out.count()), dark,
            cpuShare * 100);
    }

    // Waiting for a device that is not there, with nothing playing.
    frames.stop();
    link.close();
    name.remove();
    SerialLine missingLine;
    LampLink missing(missingLine, LampLink::lampLine(name.path()));
    missing.open();
    const double cpuBefore = processCpuMs();
    run(10s);
    std::printf("waiting 10 s for a missing device, nothing playing: CPU %.3f %% of one core\n",
        (processCpuMs() - cpuBefore) / 10000.0 * 100);
    missing.close();
    return 0;
}
