// SPDX-License-Identifier: MIT
// A lamp without hardware: a pseudo-terminal that shows, or prints, the frames it receives.
#include "FrameLines.h"
#include "LampDevice.h"
#include "LampWindow.h"
#include "platform/Display.h"
#include "playback/LampKindOption.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <variant>

namespace {

constexpr int kCannotStart = 1;
constexpr int kBadCommandLine = 2;

// What the command line asks for. Read with a core application object only, so that --help and
// --version work without a display.
struct Request
{
    int exitCode = -1; // set when the program has nothing more to do
    bool headless = false;
    playback::LampKind kind = playback::LampKind::Levels;
};

Request readCommandLine(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Acts as a lamp on a pseudo-terminal. Prints its device path first."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
        QCoreApplication::translate(
            "main", "No window (and no display needed): print \"ms red green blue\" per frame."));
    parser.addOption(headlessOption);
    const LampKindOption kindOption(parser,
        QCoreApplication::translate("main",
            "What each byte drives: levels, one colour channel's level, shown as a swatch "
            "(the default), or bits, eight on/off lamps a channel. --headless prints the bytes "
            "alike for both."));

    Request request;
    const bool parsed = parser.parse(QCoreApplication::arguments());
    const std::variant<playback::LampKind, QString> kind
        = parsed ? kindOption.read(parser) : std::variant<playback::LampKind, QString>();
    const QString *badKind = std::get_if<QString>(&kind);
    if (!parsed || !parser.positionalArguments().isEmpty() || badKind) {
        const QString error = !parsed ? parser.errorText()
            : badKind                 ? *badKind
                      : QCoreApplication::translate("main", "takes no file or device");
        // A failed write to the terminal is not checked: there is nowhere left to tell it.
        (void)std::fprintf(
            stderr, "virtual-lamp: %s\n%s", qPrintable(error), qPrintable(parser.helpText()));
        request.exitCode = kBadCommandLine;
    } else if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        request.exitCode = 0;
    } else if (parser.isSet(versionOption)) {
        parser.showVersion(); // exits
    } else {
        request.headless = parser.isSet(headlessOption);
        request.kind = *std::get_if<playback::LampKind>(&kind);
    }
    return request;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("virtual-lamp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    const Request request = readCommandLine(argc, argv);
    if (request.exitCode >= 0)
        return request.exitCode;
    if (!request.headless && !platform::displayAvailable()) {
        (void)std::fprintf(stderr,
            "virtual-lamp: the window needs a display (DISPLAY is not set); --headless works "
            "without one\n");
        return kCannotStart;
    }
    // Headless runs need no display: the window system is not even looked for.
    const std::unique_ptr<QCoreApplication> app = request.headless
        ? std::make_unique<QCoreApplication>(argc, argv)
        : std::make_unique<QApplication>(argc, argv);

    LampDevice device;
    if (!device.isValid()) {
        (void)std::fprintf(stderr, "virtual-lamp: cannot open a pseudo-terminal\n");
        return kCannotStart;
    }
    // One line a script can read; flushed at once, since a pipe would otherwise hold it back.
    std::printf("%s\n", qPrintable(device.path()));
    (void)std::fflush(stdout);

    std::unique_ptr<LampWindow> window;
    if (request.headless) {
        printFrames(device);
    } else {
        window = std::make_unique<LampWindow>(device, request.kind);
        QObject::connect(&device, &LampDevice::frameReceived, window.get(), &LampWindow::showFrame);
        window->show();
    }
    return app->exec();
}
