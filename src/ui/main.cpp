// SPDX-License-Identifier: MIT
// Starts the program: one window, on the lamp at port 1 or the device named by --port.
#include "platform/QuitSignals.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <system_error>

int main(int argc, char *argv[])
{
    QuitSignals::block(); // before QApplication starts any thread
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lamp-player"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QApplication::translate("main", "Plays light patterns on a lamp on a serial port."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QApplication::translate("main", "Use DEVICE as serial port 1 (default /dev/ttyS0)."),
        QStringLiteral("DEVICE"));
    parser.addOption(portOption);
    parser.process(app);

    // Only the frame timer's kernel object can fail to be made here (no descriptors or memory
    // left): say so and end, rather than play with no clock.
    std::unique_ptr<frmMain> window;
    try {
        window = std::make_unique<frmMain>(
            frmMain::Platform {std::make_unique<FileOpenDialog>(), parser.value(portOption)});
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "lamp-player: cannot start: %s\n", error.what());
        return 1;
    }
    QuitSignals stop;
    QObject::connect(&stop, &QuitSignals::received, window.get(), &QWidget::close);
    window->show();
    return QApplication::exec();
}
