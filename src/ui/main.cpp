// SPDX-License-Identifier: MIT
// Starts the program: one window, on the lamp at the device named by --port, or else the one chosen
// last in the window, or else port 1, playing the pattern file named on the command line if there
// is one.
#include "control/ControlBridge.h"
#include "link/PortOptions.h"
#include "mqtt/MqttBridge.h"
#include "pattern/PatternFormat.h"
#include "platform/Descriptors.h"
#include "platform/Display.h"
#include "platform/LineGuard.h"
#include "platform/Messages.h"
#include "platform/QuitSignals.h"
#include "platform/Threads.h"
#include "playback/FadeOptions.h"
#include "playback/LampKindOption.h"
#include "ui/WindowLoss.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

namespace {

constexpr int kBadCommandLine = 2;

// The painter's pool splits a fill into bands of 64 lines; the window is a few hundred lines high.
constexpr int kPainterThreads = 4;
// Threads of the toolkit besides the painter's pool: the X connection's reader, the session bus
// and the open dialog's file reader.
constexpr int kToolkitThreads = 3;

// What the command line asks for. Read with a core application object only, so that --help,
// --version and --list-ports work without a display.
struct Request
{
    int exitCode = -1; // set when the program has nothing more to do
    QString port1Device;
    QString file;
    QString controlPath; // --control: empty when none
    std::optional<playback::LampKind> lampKind; // none: the kind chosen last in the window
    playback::Transitions transitions; // --fade-out, --crossfade
    std::optional<MqttBridge::Options> mqtt; // --mqtt
};

Request readCommandLine(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Plays light patterns on a lamp on a serial port."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const PortOptions portOptions(parser);
    // The remotes are off unless asked for: the window alone is steered by its own controls and
    // the desktop's media keys.
    const QCommandLineOption controlOption(QStringLiteral("control"),
        QCoreApplication::translate(
            "main", "Listen for commands (lamp-ctl) on the Unix socket PATH, as lamp-play does."),
        QStringLiteral("PATH"));
    parser.addOption(controlOption);
    const LampKindOption lampKindOption(parser,
        QCoreApplication::translate("main",
            "What each byte drives: levels, one colour channel's level, or bits, eight on/off "
            "lamps a channel, which take no brightness or gamma (default: the kind chosen last "
            "in the window's Kind box, else levels)."));
    const FadeOptions fadeOptions(parser, FadeOptions::FadeIn::Left);
    const MqttBridge::CommandLine mqttOptions(parser);
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QCoreApplication::translate("main", "A pattern file to play at start."),
        QStringLiteral("[FILE]"));

    Request request;
    const auto usage = [&parser, &request](const QString &error) {
        // A failed write to the terminal is not checked: there is nowhere left to tell it.
        (void)std::fprintf(stderr, "lamp-player: %s\n%s", qPrintable(platform::printable(error)),
            qPrintable(parser.helpText()));
        request.exitCode = kBadCommandLine;
        return request;
    };
    if (!parser.parse(QCoreApplication::arguments()) || parser.positionalArguments().size() > 1)
        return usage(parser.positionalArguments().size() > 1
                ? QCoreApplication::translate("main", "only one pattern file can be played")
                : parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        request.exitCode = 0;
    } else if (parser.isSet(versionOption)) {
        parser.showVersion(); // exits
    } else if (portOptions.listIfAsked(parser)) {
        request.exitCode = 0;
    } else {
        request.port1Device = portOptions.device(parser);
        request.file = parser.positionalArguments().value(0);
        request.controlPath = parser.value(controlOption);
        if (parser.isSet(controlOption) && request.controlPath.isEmpty())
            return usage(QCoreApplication::translate("main", "--control takes a path"));
        const std::variant<playback::LampKind, QString> kind = lampKindOption.read(parser);
        if (const QString *why = std::get_if<QString>(&kind))
            return usage(*why);
        if (parser.isSet(QStringLiteral("lamp-kind")))
            request.lampKind = *std::get_if<playback::LampKind>(&kind);
        const std::variant<playback::Transitions, QString> fades = fadeOptions.read(parser);
        if (const QString *why = std::get_if<QString>(&fades))
            return usage(*why);
        request.transitions = *std::get_if<playback::Transitions>(&fades);
        std::variant<std::optional<MqttBridge::Options>, QString> mqtt
            = mqttOptions.read(parser, [](const QString &text) {
                  platform::writeMessage(
                      "lamp-player: " + platform::printable(text).toLocal8Bit() + '\n');
              });
        if (const QString *why = std::get_if<QString>(&mqtt))
            return usage(*why);
        request.mqtt = std::get<std::optional<MqttBridge::Options>>(std::move(mqtt));
    }
    return request;
}

} // namespace

int main(int argc, char *argv[])
{
    QuitSignals::block(); // before any application object starts a thread
    platform::setUpMessages();
    QCoreApplication::setApplicationName(QStringLiteral("lamp-player"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    Request request = readCommandLine(argc, argv);
    if (request.exitCode >= 0)
        return request.exitCode;
    if (!platform::displayAvailable()) {
        (void)std::fprintf(stderr,
            "lamp-player: needs a display (DISPLAY is not set); lamp-play plays a "
            "pattern without one\n");
        return 1;
    }

    // Before the toolkit takes any: some of its steps abort the program when they get none.
    if (const QString lack = platform::lackOfDescriptors(); !lack.isEmpty()) {
        platform::writeMessage("lamp-player: cannot start: " + lack.toLocal8Bit() + '\n');
        return 1;
    }
    // The toolkit's helpers are threads (the X connection's reader, the session bus, the
    // painter's pool, the open dialog's file reader), and it waits for ever on one that could not
    // start: the window would hang, deaf to the stop signals. So they must fit now, or the
    // program says why and ends. What fits now must still fit when the toolkit starts them: the
    // pool is kept small (the window's fills are small), and every thread allocates from the one
    // heap instead of a heap of its own (64 MiB of address space apiece), so that a thread costs
    // its stack alone.
    ::mallopt(M_ARENA_MAX, 1); // NOLINT(concurrency-mt-unsafe): no thread is started yet
    const int painterThreads = std::min(QThread::idealThreadCount(), kPainterThreads);
    const int threads = painterThreads + kToolkitThreads;
    if (const std::error_code refused = platform::startThreads(threads)) {
        platform::writeMessage(QStringLiteral("lamp-player: cannot start: the window needs %1 "
                                              "threads and the system refuses them (%2): see the "
                                              "limits on processes (ulimit -u) and address space "
                                              "(ulimit -v)\n")
                                   .arg(threads)
                                   .arg(QString::fromStdString(refused.message()))
                                   .toLocal8Bit());
        return 1;
    }
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(painterThreads);
    const auto say = [](const QString &text) {
        platform::writeMessage("lamp-player: " + platform::printable(text).toLocal8Bit() + '\n');
    };
    const std::unique_ptr<LineGuard> guard = LineGuard::start(pattern::kChannels);
    if (!guard || guard->guardianPid() < 0)
        say(LineGuard::unguarded(guard.get()));
    if (guard)
        QObject::connect(guard.get(), &LineGuard::notice, say);
    // The kernel objects of the stop signals and of the frame timer are the steps that can fail
    // here (no descriptor or memory left): say so and end, rather than play with no clock or no
    // orderly stop. Both come before the window opens the port, so nothing is written.
    std::optional<QuitSignals> stop;
    std::unique_ptr<frmMain> window;
    QSettings settings(QStringLiteral("lamp-player"), QStringLiteral("lamp-player"));
    try {
        stop.emplace();
        frmMain::Platform platform;
        platform.dialog = std::make_unique<FileOpenDialog>();
        platform.port1Device = request.port1Device;
        platform.guard = guard.get();
        platform.toolkitThreads = threads;
        platform.mediaControls = true;
        platform.settings = &settings;
        platform.lampKind = request.lampKind;
        platform.transitions = request.transitions;
        window = std::make_unique<frmMain>(std::move(platform));
    } catch (const std::system_error &error) {
        platform::writeMessage(QByteArray("lamp-player: cannot start: ") + error.what() + '\n');
        return 1;
    }
    QObject::connect(&*stop, &QuitSignals::received, window.get(), &QWidget::close);
    // A window destroyed by another program ends the program as a close does: lamps off.
    const WindowLoss loss(*window);
    QObject::connect(
        &loss, &WindowLoss::lost, window.get(),
        [&window, say] {
            say(QStringLiteral("the window was destroyed by another program"));
            window->close();
        },
        Qt::QueuedConnection);
    // Before the file argument is read: a remote that cannot start ends the program with the
    // lamps off, having played nothing.
    std::optional<ControlBridge> control;
    if (!request.controlPath.isEmpty()) {
        control.emplace(window->player());
        if (const QString why = control->listen(request.controlPath, {}); !why.isEmpty()) {
            say(why);
            return 1;
        }
    }
    std::optional<MqttBridge> mqtt;
    if (request.mqtt) {
        mqtt.emplace(window->player(), std::move(*request.mqtt));
        if (const QString why = mqtt->start(); !why.isEmpty()) {
            say(QStringLiteral("cannot start MQTT: %1").arg(why));
            return 1;
        }
    }
    // Shown first: showing sizes the info box, and sizing it resets the layout of every block of
    // its document, which gives each block a layout object of its own; for a large pattern given
    // here that is a good part of the file's size again. Sized while it holds the banner alone,
    // the box only ever lays out the blocks it shows.
    window->show();
    if (!request.file.isEmpty())
        window->playFile(request.file);
    return QApplication::exec();
}
