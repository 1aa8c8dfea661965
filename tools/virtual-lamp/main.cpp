// SPDX-License-Identifier: MIT
// A lamp without hardware: a pseudo-terminal that shows, or prints, the frames it receives.
#include "LampDevice.h"
#include "LampWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // Headless runs need no display; decide before the application object picks a platform.
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless = headless || qstrcmp(argv[i], "--headless") == 0;
    std::unique_ptr<QCoreApplication> app = headless
        ? std::make_unique<QCoreApplication>(argc, argv)
        : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virtual-lamp"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Acts as a lamp on a pseudo-terminal. Prints its device path first."));
    parser.addHelpOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
        QCoreApplication::translate("main", "No window: print \"ms red green blue\" per frame."));
    parser.addOption(headlessOption);
    parser.process(*app);

    LampDevice device;
    if (!device.isValid()) {
        std::fprintf(stderr, "virtual-lamp: cannot open a pseudo-terminal\n");
        return 1;
    }
    // One line a script can read; flushed at once, since a pipe would otherwise hold it back.
    std::printf("%s\n", qPrintable(device.path()));
    std::fflush(stdout);

    std::unique_ptr<LampWindow> window;
    QElapsedTimer clock;
    clock.start();
    if (headless) {
        QObject::connect(
            &device, &LampDevice::frameReceived, &device, [&clock](const LampFrame &f) {
                std::printf("%lld %d %d %d\n", static_cast<long long>(clock.elapsed()),
                    f.channels[0], f.channels[1], f.channels[2]);
                std::fflush(stdout);
            });
    } else {
        window = std::make_unique<LampWindow>(device);
        QObject::connect(&device, &LampDevice::frameReceived, window.get(), &LampWindow::showFrame);
        window->show();
    }
    return app->exec();
}
