// SPDX-License-Identifier: MIT
// lamp-play: plays one pattern file on the lamp, with no window, until stopped or for a number
// of passes; reloads it on SIGHUP and, with --watch, when it changes on disk.
#include "HeadlessPlayer.h"
#include "MqttBridge.h"
#include "link/LampLink.h"
#include "link/PortOptions.h"
#include "pattern/PatternFormat.h"
#include "platform/Descriptors.h"
#include "platform/LineGuard.h"
#include "platform/Messages.h"
#include "platform/QuitSignals.h"
#include "playback/OutputLevels.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

namespace {

constexpr int kBadCommandLine = 2;

// Opens the port once and switches the lamps off, without a pattern and without waiting.
int switchLampsOff(const QString &device)
{
    MSComm port(device);
    LampLink link(port);
    if (!link.switchOffOnce()) {
        say(QCoreApplication::translate("main", "cannot switch the lamps off on %1: %2")
                .arg(port.deviceName(), port.errorString()));
        return HeadlessPlayer::kCannotPlay;
    }
    say(QCoreApplication::translate("main", "lamps off on %1").arg(port.deviceName()));
    return 0;
}

struct CommandLine
{
    HeadlessPlayer::Options player;
    std::optional<MqttBridge::Options> mqtt;
};

// The options, or the exit status when the command line already said everything.
std::variant<CommandLine, int> readCommandLine()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Plays a light pattern file on a lamp on a serial port, with no window, in an endless "
        "loop. SIGHUP reloads the file; SIGINT and SIGTERM switch the lamps off and stop."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const PortOptions portOptions(parser);
    const QCommandLineOption loopsOption(QStringLiteral("loops"),
        QCoreApplication::translate("main", "Play the pattern N times, then stop."),
        QStringLiteral("N"));
    const QCommandLineOption watchOption(QStringLiteral("watch"),
        QCoreApplication::translate("main", "Reload the file when it changes on disk."));
    const QCommandLineOption lampsOffOption(QStringLiteral("lamps-off"),
        QCoreApplication::translate("main",
            "Switch the lamps off once and exit, for a lamp left lit by a player that is gone "
            "(refused while another program has the port)."));
    const QCommandLineOption brightnessOption(QStringLiteral("brightness"),
        QCoreApplication::translate(
            "main", "Play at P percent of the file's levels, from 0 to 100 (default 100)."),
        QStringLiteral("P"));
    const QCommandLineOption gammaOption(QStringLiteral("gamma"),
        QCoreApplication::translate("main",
            "Play each level v as 255 * (v/255)^G, G from 0.1 to 5.0 (default 1.0, the file's "
            "levels)."),
        QStringLiteral("G"));
    parser.addOptions({loopsOption, watchOption, brightnessOption, gammaOption, lampsOffOption});
    const MqttBridge::CommandLine mqttOptions(parser);
    parser.addPositionalArgument(
        QStringLiteral("FILE"), QCoreApplication::translate("main", "The pattern file to play."));

    const auto usage = [&parser](const QString &error) {
        std::fprintf(stderr, "lamp-play: %s\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return kBadCommandLine;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOption))
        parser.showVersion(); // exits
    if (portOptions.listIfAsked(parser))
        return 0;
    if (parser.isSet(lampsOffOption)) {
        if (!parser.positionalArguments().isEmpty())
            return usage(QCoreApplication::translate("main", "--lamps-off takes no pattern file"));
        return switchLampsOff(portOptions.device(parser));
    }
    if (parser.positionalArguments().size() != 1)
        return usage(QCoreApplication::translate("main", "name one pattern file to play"));

    HeadlessPlayer::Options options;
    options.port1Device = portOptions.device(parser);
    options.file = parser.positionalArguments().constFirst();
    options.watch = parser.isSet(watchOption);
    if (parser.isSet(loopsOption)) {
        bool ok = false;
        options.loops = parser.value(loopsOption).toLongLong(&ok);
        if (!ok || options.loops < 1)
            return usage(QCoreApplication::translate("main",
                "--loops takes a whole number of 1 "
                "or more"));
    }
    // Each level is checked by the rule the session applies, so what the command line takes the
    // session takes.
    const auto readLevel = [&parser](const QCommandLineOption &option, double &level,
                               QString (playback::OutputLevels::*set)(double)) {
        if (!parser.isSet(option))
            return QString();
        const QString name = "--" + option.names().constFirst();
        const QString text = parser.value(option);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok)
            return QCoreApplication::translate("main", "%1 takes a number, not \"%2\"")
                .arg(name, text);
        playback::OutputLevels levels;
        if (const QString why = (levels.*set)(value); !why.isEmpty())
            return QStringLiteral("%1: %2").arg(name, why);
        level = value;
        return QString();
    };
    if (const QString why
        = readLevel(brightnessOption, options.brightness, &playback::OutputLevels::setBrightness);
        !why.isEmpty())
        return usage(why);
    if (const QString why
        = readLevel(gammaOption, options.gamma, &playback::OutputLevels::setGamma);
        !why.isEmpty())
        return usage(why);
    std::variant<std::optional<MqttBridge::Options>, QString> mqtt = mqttOptions.read(parser);
    if (const QString *why = std::get_if<QString>(&mqtt))
        return usage(*why);
    return CommandLine {options, std::get<std::optional<MqttBridge::Options>>(std::move(mqtt))};
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QuitSignals::block(); // before the application object starts any thread
    platform::setUpMessages();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lamp-play"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    std::variant<CommandLine, int> request = readCommandLine();
    if (const int *status = std::get_if<int>(&request))
        return *status;
    HeadlessPlayer::Options options = std::get<CommandLine>(request).player;

    if (const QString lack = platform::lackOfDescriptors(); !lack.isEmpty()) {
        say(QStringLiteral("cannot start: %1").arg(lack));
        return HeadlessPlayer::kCannotPlay;
    }
    const std::unique_ptr<LineGuard> guard = LineGuard::start(pattern::kChannels);
    if (!guard || guard->guardianPid() < 0)
        say(LineGuard::unguarded(guard.get()));
    if (guard)
        QObject::connect(guard.get(), &LineGuard::notice, &say);
    // The kernel objects of the frame timer and of the stop signals are the steps that can fail
    // here (no descriptor or memory left). Both come before the port is opened: a player that
    // could not keep time or be stopped the orderly way writes nothing.
    std::optional<HeadlessPlayer> player;
    std::optional<QuitSignals> stopSignals;
    try {
        options.guard = guard.get();
        player.emplace(options);
        stopSignals.emplace();
    } catch (const std::system_error &error) {
        say(QStringLiteral("cannot start: %1").arg(QString::fromLocal8Bit(error.what())));
        return HeadlessPlayer::kCannotPlay;
    }
    QObject::connect(&*stopSignals, &QuitSignals::received, &*player, [&player](int signal) {
        if (signal == SIGHUP)
            player->reload();
        else
            player->stop(signalName(signal));
    });
    QObject::connect(&*player, &HeadlessPlayer::finished, &app, &QCoreApplication::exit);
    // After the player, so that it is gone first, telling the broker the light is offline.
    std::optional<MqttBridge> bridge;
    if (std::optional<MqttBridge::Options> &mqtt = std::get<CommandLine>(request).mqtt) {
        bridge.emplace(*player, std::move(*mqtt));
        if (const QString why = bridge->start(); !why.isEmpty()) {
            say(QStringLiteral("cannot start MQTT: %1").arg(why));
            return HeadlessPlayer::kCannotPlay;
        }
    }
    // The file first, from the event loop: a pattern that cannot be played must not touch the
    // port, a stop that comes while a large one is read is served at once, and an end that
    // comes before the loop runs is not lost.
    QMetaObject::invokeMethod(&*player, &HeadlessPlayer::start, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
