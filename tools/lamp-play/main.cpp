// SPDX-License-Identifier: MIT
// lamp-play: plays pattern files on the lamp, one alone or several and playlists as a list, with
// no window, until stopped or for a number of passes; reloads on SIGHUP and, with --watch, when
// the files change on disk; takes commands on its control socket.
#include "control/ControlBridge.h"
#include "link/LampLink.h"
#include "link/PortOptions.h"
#include "live/LiveOptions.h"
#include "live/LiveReceiver.h"
#include "mpris/MediaRemote.h"
#include "mqtt/ForgetLight.h"
#include "mqtt/MqttBridge.h"
#include "pattern/PatternFormat.h"
#include "platform/Descriptors.h"
#include "platform/LineGuard.h"
#include "platform/Messages.h"
#include "platform/QuitSignals.h"
#include "platform/ServiceNotifier.h"
#include "playback/FadeOptions.h"
#include "playback/LampKindOption.h"
#include "playback/OutputLevels.h"
#include "player/PatternFolder.h"
#include "player/Player.h"
#include "player/PlayerState.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

namespace {

constexpr int kBadCommandLine = 2;

// One line on stderr, as every message of lamp-play is.
void say(const QString &message)
{
    platform::writeMessage("lamp-play: " + platform::printable(message).toLocal8Bit() + '\n');
}
// --epoch takes whole seconds of Unix time up to the last second of the year 9999, the end of
// the dates that `date -d` and most tools write with four digits.
constexpr qint64 kLatestEpoch = 253'402'300'799;

// Opens the port once and switches the lamps off, without a pattern and without waiting.
int switchLampsOff(const QString &device)
{
    SerialLine line;
    LampLink link(line, LampLink::lampLine(device));
    if (!link.switchOffOnce()) {
        say(QCoreApplication::translate("main", "cannot switch the lamps off on %1: %2")
                .arg(link.settings().device, line.errorString()));
        return Player::kCannotPlay;
    }
    say(QCoreApplication::translate("main", "lamps off on %1").arg(link.settings().device));
    return 0;
}

// How long --mqtt-forget waits for the broker: a purge that runs it must not hang.
constexpr std::chrono::seconds kForgetBound {5};

int forgetLight(const MqttBridge::Options &light)
{
    const QString broker = QStringLiteral("%1:%2").arg(
        light.client.broker.host, QString::number(light.client.broker.port));
    if (const QString why = mqtt::light::forget(light.client, light.name, kForgetBound);
        !why.isEmpty()) {
        say(QCoreApplication::translate("main", "cannot clear %1 on %2: %3")
                .arg(light.name, broker, why));
        return Player::kCannotPlay;
    }
    say(QCoreApplication::translate("main", "cleared %1 on %2").arg(light.name, broker));
    return 0;
}

struct Settings
{
    Player::Options player;
    QString controlPath; // empty: no control socket
    bool controlNamed = false; // given with --control, not the default
    bool noRuntimeFolder = false; // none, as there is no XDG_RUNTIME_DIR to make it in
    QString controlGroup; // empty: the player's own
    std::optional<MqttBridge::Options> mqtt; // with --mqtt
    PatternFolder patterns; // --patterns: MQTT's effects and the control socket's patterns
    std::optional<live::LiveReceiver::Options> live; // with --e131 or --artnet
    bool mediaControls = false; // --mpris
    QString statePath; // empty: nothing kept
    PlayerState::Named named; // the levels the command line names, which hold over kept ones
};

// Where the state is kept by default: the unit's state folder under systemd, else the user's.
QString defaultStatePath()
{
    const QString file = QStringLiteral("state.json");
    // systemd joins several StateDirectory= folders with colons; the unit names one.
    if (const QString unit = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
        !unit.isEmpty())
        return QDir(unit).filePath(file);
    QString user = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(user)) // relative ones are to be ignored
        user = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(user).filePath(QStringLiteral("lamp-play/") + file);
}

// The options, or the exit status when the command line already said everything.
std::variant<Settings, int> readCommandLine()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Plays a light pattern file on a lamp on a serial port, with no window, in an endless "
        "loop. Several files, and playlists (.m3u, .m3u8: one file a line), make a list that "
        "plays each item in turn, round and round. SIGHUP reloads the file that plays (and the "
        "playlists); SIGINT and SIGTERM switch the lamps off and stop. Commands (pause, "
        "brightness, status...) come on the control socket."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Show this help and exit."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const PortOptions portOptions(parser);
    const QCommandLineOption loopsOption(QStringLiteral("loops"),
        QCoreApplication::translate("main",
            "Play the pattern N times, then stop; in a list, play each item N times (default "
            "1), then the next."),
        QStringLiteral("N"));
    const QCommandLineOption onceOption(QStringLiteral("once"),
        QCoreApplication::translate(
            "main", "Play the list once: stop after its last item instead of starting it again."));
    const QCommandLineOption watchOption(QStringLiteral("watch"),
        QCoreApplication::translate(
            "main", "Reload the file that plays, or a playlist, when it changes on disk."));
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
    const QCommandLineOption syncOption(QStringLiteral("sync"),
        QCoreApplication::translate("main",
            "Place the pattern, or the whole list, on the system's clock: every player with "
            "--sync and the same epoch whose clock agrees shows the same frame at the same "
            "moment."));
    const QCommandLineOption epochOption(QStringLiteral("epoch"),
        QCoreApplication::translate("main",
            "With --sync, frame 1 (of a list: its first item's) starts at T + n x the pattern's "
            "(the list's) length, T in whole seconds of Unix time from 0 to %1 (default 0).")
            .arg(kLatestEpoch),
        QStringLiteral("T"));
    const QCommandLineOption controlOption(QStringLiteral("control"),
        QCoreApplication::translate("main",
            "Listen for commands on the Unix socket PATH (default "
            "$XDG_RUNTIME_DIR/lamp-play.sock; none when XDG_RUNTIME_DIR is not set)."),
        QStringLiteral("PATH"));
    const QCommandLineOption noControlOption(QStringLiteral("no-control"),
        QCoreApplication::translate("main", "Listen for no commands."));
    const QCommandLineOption controlGroupOption(QStringLiteral("control-group"),
        QCoreApplication::translate(
            "main", "Let the members of GROUP send commands (default: the player's own group)."),
        QStringLiteral("GROUP"));
    const QCommandLineOption mprisOption(QStringLiteral("mpris"),
        QCoreApplication::translate("main",
            "Serve the desktop's media controls (MPRIS: media keys, the panel's player, "
            "playerctl) on the session bus, for a user running lamp-play on a desktop."));
    const QCommandLineOption stateOption(QStringLiteral("state"),
        QCoreApplication::translate("main",
            "Keep what was last set (the files of the last play, brightness, gamma, a stop or a "
            "pause) in FILE, and start from it (default: $STATE_DIRECTORY/state.json when "
            "STATE_DIRECTORY is set, as systemd sets it; an empty FILE names that, or "
            "$XDG_STATE_HOME/lamp-play/state.json)."),
        QStringLiteral("FILE"));
    const QCommandLineOption noStateOption(QStringLiteral("no-state"),
        QCoreApplication::translate("main", "Keep nothing, and start from the options alone."));
    parser.addOptions({loopsOption, onceOption, watchOption, brightnessOption, gammaOption,
        syncOption, epochOption, lampsOffOption, controlOption, noControlOption, controlGroupOption,
        mprisOption, stateOption, noStateOption});
    const LampKindOption lampKindOption(parser,
        QCoreApplication::translate("main",
            "What each byte drives: levels, one colour channel's level (the default), or bits, "
            "eight on/off lamps a channel, which plays the file's bytes as they are (no "
            "--brightness or --gamma)."));
    const FadeOptions fadeOptions(parser, FadeOptions::FadeIn::Taken);
    const MqttBridge::CommandLine mqttOptions(parser);
    const PatternFolder::Option patternsOption(parser);
    const live::CommandLine liveOptions(parser);
    const QCommandLineOption forgetOption(QStringLiteral("mqtt-forget"),
        QCoreApplication::translate("main",
            "Clear what the light of --mqtt and --mqtt-name left retained on the broker, so that "
            "Home Assistant forgets it, and exit (1 when the broker cannot be reached within %1 "
            "s).")
            .arg(kForgetBound.count()));
    parser.addOption(forgetOption);
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QCoreApplication::translate(
            "main", "The pattern files to play, and playlists (.m3u, .m3u8) of them, in order."),
        QStringLiteral("FILE..."));

    const auto usage = [&parser](const QString &error) {
        // A failed write to the terminal is not checked: there is nowhere left to tell it.
        (void)std::fprintf(stderr, "lamp-play: %s\n%s", qPrintable(platform::printable(error)),
            qPrintable(parser.helpText()));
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
    if (parser.isSet(forgetOption)) {
        if (!parser.positionalArguments().isEmpty())
            return usage(
                QCoreApplication::translate("main", "--mqtt-forget takes no pattern file"));
        std::variant<std::optional<MqttBridge::Options>, QString> mqtt
            = mqttOptions.read(parser, &say);
        if (const QString *why = std::get_if<QString>(&mqtt))
            return usage(*why);
        const std::optional<MqttBridge::Options> &light
            = *std::get_if<std::optional<MqttBridge::Options>>(&mqtt);
        if (!light)
            return usage(QCoreApplication::translate("main", "--mqtt-forget needs --mqtt URL"));
        return forgetLight(*light);
    }
    if (parser.positionalArguments().isEmpty())
        return usage(QCoreApplication::translate("main", "name a pattern file to play"));

    Settings settings;
    if (parser.isSet(noControlOption)
        && (parser.isSet(controlOption) || parser.isSet(controlGroupOption)))
        return usage(QCoreApplication::translate(
            "main", "--no-control takes neither --control nor --control-group"));
    if (parser.isSet(controlOption)) {
        settings.controlPath = parser.value(controlOption);
        settings.controlNamed = true;
        if (settings.controlPath.isEmpty())
            return usage(QCoreApplication::translate("main", "--control takes a path"));
    } else if (!parser.isSet(noControlOption)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            settings.noRuntimeFolder = true;
        else
            settings.controlPath = QDir(runtime).filePath(QStringLiteral("lamp-play.sock"));
    }
    settings.controlGroup = parser.value(controlGroupOption);
    if (parser.isSet(noStateOption) && parser.isSet(stateOption))
        return usage(QCoreApplication::translate("main", "--no-state takes no --state"));
    if (parser.isSet(stateOption))
        settings.statePath = parser.value(stateOption);
    if (!parser.isSet(noStateOption)
        && (parser.isSet(stateOption) || !qEnvironmentVariable("STATE_DIRECTORY").isEmpty())
        && settings.statePath.isEmpty())
        settings.statePath = defaultStatePath();
    settings.mediaControls = parser.isSet(mprisOption);

    Player::Options &options = settings.player;
    options.port1Device = portOptions.device(parser);
    options.files = parser.positionalArguments();
    options.once = parser.isSet(onceOption);
    options.watch = parser.isSet(watchOption);
    if (parser.isSet(loopsOption)) {
        bool ok = false;
        options.loops = parser.value(loopsOption).toLongLong(&ok);
        if (!ok || options.loops < 1)
            return usage(QCoreApplication::translate("main",
                "--loops takes a whole number of 1 "
                "or more"));
    }
    if (parser.isSet(epochOption) && !parser.isSet(syncOption))
        return usage(QCoreApplication::translate("main", "--epoch needs --sync"));
    if (parser.isSet(syncOption)) {
        qint64 epoch = 0;
        if (parser.isSet(epochOption)) {
            const QString text = parser.value(epochOption);
            bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
                return c >= u'0' && c <= u'9';
            });
            epoch = ok ? text.toLongLong(&ok) : 0;
            if (!ok || epoch > kLatestEpoch)
                return usage(QCoreApplication::translate(
                    "main", "--epoch takes whole seconds of Unix time from 0 to %1, not \"%2\"")
                                 .arg(kLatestEpoch)
                                 .arg(text));
        }
        options.syncEpoch = playback::CycleEpoch(std::chrono::seconds(epoch));
    }
    const std::variant<playback::LampKind, QString> named = lampKindOption.read(parser);
    if (const QString *why = std::get_if<QString>(&named))
        return usage(*why);
    options.lampKind = *std::get_if<playback::LampKind>(&named);
    // Each level is checked by the rule the session applies, on the lamp's kind, so what the
    // command line takes the session takes.
    const auto readLevel = [&parser, kind = options.lampKind](const QCommandLineOption &option,
                               double &level, QString (playback::OutputLevels::*set)(double)) {
        if (!parser.isSet(option))
            return QString();
        const QString name = "--" + option.names().constFirst();
        const QString text = parser.value(option);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok)
            return QCoreApplication::translate("main", "%1 takes a number, not \"%2\"")
                .arg(name, text);
        playback::OutputLevels levels(kind);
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
    settings.named = {parser.isSet(brightnessOption), parser.isSet(gammaOption)};
    const std::variant<playback::Transitions, QString> fades = fadeOptions.read(parser);
    if (const QString *why = std::get_if<QString>(&fades))
        return usage(*why);
    options.transitions = *std::get_if<playback::Transitions>(&fades);
    std::variant<std::optional<MqttBridge::Options>, QString> mqtt = mqttOptions.read(parser, &say);
    if (const QString *why = std::get_if<QString>(&mqtt))
        return usage(*why);
    settings.mqtt = std::get<std::optional<MqttBridge::Options>>(std::move(mqtt));
    std::variant<PatternFolder, QString> patterns = patternsOption.read(parser);
    if (const QString *why = std::get_if<QString>(&patterns))
        return usage(*why);
    settings.patterns = std::get<PatternFolder>(std::move(patterns));
    if (settings.mqtt)
        settings.mqtt->patterns = settings.patterns;
    std::variant<std::optional<live::LiveReceiver::Options>, QString> live
        = liveOptions.read(parser);
    if (const QString *why = std::get_if<QString>(&live))
        return usage(*why);
    settings.live = std::get<std::optional<live::LiveReceiver::Options>>(std::move(live));
    return settings;
}

// What the control socket's status tells of the live input.
control::Status::Live liveStatus(const live::LiveReceiver &receiver)
{
    const live::LiveStatus now = receiver.status();
    control::Status::Live status;
    status.mode = live::modeName(now.mode);
    status.sources = now.sources;
    status.taken = qint64(now.taken);
    for (int reason = 0; reason < live::kDropReasons; ++reason) {
        if (const std::uint64_t n = now.dropped[std::size_t(reason)]; n > 0)
            status.dropped.insert(live::dropName(live::Drop(reason)), qint64(n));
    }
    if (!now.driving.empty()) {
        const live::SourceStatus &source = now.driving.front();
        status.protocol = source.protocol == live::Protocol::E131 ? QStringLiteral("e1.31")
                                                                  : QStringLiteral("art-net");
        status.name = source.name;
        status.id = source.id;
        status.universe = source.universe;
        status.priority = source.priority;
        status.packetsPerSecond = source.packetsPerSecond;
    }
    return status;
}

// The live input's part in the player: the levels it tells the player shows over the pattern
// (none: what plays below, over the options' crossfade), its sources' beginnings and ends and
// what it tells go to the journal, one line each, and its state to the control socket's status.
void connectLive(live::LiveReceiver &receiver, Player &player, ControlBridge *control)
{
    if (control) {
        control->setLive([&receiver] { return liveStatus(receiver); });
        QObject::connect(
            &receiver, &QObject::destroyed, control, [control] { control->setLive({}); });
        QObject::connect(
            &receiver, &live::LiveReceiver::statusChanged, control, &ControlBridge::liveChanged);
    }
    QObject::connect(&receiver, &live::LiveReceiver::show, &player,
        [&player](std::optional<pattern::FrameBytes> levels) { player.showLive(levels); });
    QObject::connect(&receiver, &live::LiveReceiver::notice, &player, &say);
    QObject::connect(&receiver, &live::LiveReceiver::sourceChanged, &player,
        [timeout = receiver.options().timeout](
            const live::SourceChange &change) { say(live::describe(change, timeout)); });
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

    std::variant<Settings, int> request = readCommandLine();
    if (const int *status = std::get_if<int>(&request))
        return *status;
    Settings &settings = *std::get_if<Settings>(&request);
    Player::Options options = settings.player;
    // Under systemd a start that fails is tried again and then given up: its reason is the
    // unit's status, so that `systemctl status` shows it and not only "Start request repeated
    // too quickly". Made first, so that every failure below can tell it (the watchdog is fed
    // only once the event loop runs).
    ServiceNotifier service;
    const auto cannotStart = [&service](const QString &why) {
        say(why);
        service.status(why);
        return Player::kCannotPlay;
    };
    QString lastSaid; // the player's last message, the reason when it cannot play
    // Before the player, whose start plays what the user left.
    std::optional<PlayerState::Kept> kept;
    if (!settings.statePath.isEmpty()) {
        kept = PlayerState::read(settings.statePath, &say);
        if (kept)
            PlayerState::restore(*kept, options, settings.named);
    }

    if (const QString lack = platform::lackOfDescriptors(); !lack.isEmpty())
        return cannotStart(QStringLiteral("cannot start: %1").arg(lack));
    const std::unique_ptr<LineGuard> guard = LineGuard::start(pattern::kChannels);
    if (!guard || guard->guardianPid() < 0)
        say(LineGuard::unguarded(guard.get()));
    if (guard)
        QObject::connect(guard.get(), &LineGuard::notice, &say);
    // The kernel objects of the frame timer and of the stop signals are the steps that can fail
    // here (no descriptor or memory left). Both come before the port is opened: a player that
    // could not keep time or be stopped the orderly way writes nothing.
    std::optional<Player> player;
    std::optional<QuitSignals> stopSignals;
    std::optional<PlayerState> state; // after the player, so that it is gone first
    try {
        options.guard = guard.get();
        options.say = [&lastSaid](const QString &message) {
            lastSaid = message;
            say(message);
        };
        player.emplace(options);
        stopSignals.emplace();
        if (!settings.statePath.isEmpty())
            state.emplace(*player, settings.statePath, kept, settings.named, options);
    } catch (const std::system_error &error) {
        return cannotStart(
            QStringLiteral("cannot start: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    // Before the port is opened: a player that cannot have the socket it was asked for by name
    // writes nothing. The default one is a convenience: without it the lamp still plays, and the
    // user is told how to have one (su keeps the other user's XDG_RUNTIME_DIR, cron sets none).
    std::optional<ControlBridge> control;
    if (!settings.controlPath.isEmpty()) {
        control.emplace(*player, settings.patterns);
        if (const QString why = control->listen(settings.controlPath, settings.controlGroup);
            !why.isEmpty()) {
            if (settings.controlNamed)
                return cannotStart(why);
            control.reset();
            say(QCoreApplication::translate("main",
                "%1; playing without a control socket (--control PATH makes one elsewhere, "
                "--no-control goes without)")
                    .arg(why));
        }
    } else if (settings.noRuntimeFolder) {
        say(QCoreApplication::translate(
            "main", "no control socket: XDG_RUNTIME_DIR is not set; --control PATH makes one"));
    }
    QObject::connect(&*stopSignals, &QuitSignals::received, &*player, [&player](int signal) {
        if (signal == SIGHUP)
            player->reload();
        else
            player->stop(signalName(signal));
    });
    QObject::connect(&*player, &Player::finished, &app, [&service, &lastSaid](int status) {
        if (status != 0)
            service.status(lastSaid);
        QCoreApplication::exit(status);
    });
    // Before the port is opened, as the control socket: a player that cannot listen for the
    // network it was asked to writes nothing. After the player, so that it is gone first.
    std::optional<live::LiveReceiver> liveInput;
    if (settings.live) {
        liveInput.emplace(std::move(*settings.live));
        connectLive(*liveInput, *player, control ? &*control : nullptr);
        if (const QString why = liveInput->start(); !why.isEmpty())
            return cannotStart(why);
    }
    // After the player, so that it is gone first, telling the broker the light is offline.
    std::optional<MqttBridge> bridge;
    if (settings.mqtt) {
        bridge.emplace(*player, std::move(*settings.mqtt));
        if (liveInput) {
            // The light's attributes tell what drives it; made again when the input changes,
            // published only when that is news (never a packet's count).
            bridge->setInput([&receiver = *liveInput] {
                const control::Status::Live now = liveStatus(receiver);
                return mqtt::light::Input {now.mode, now.protocol,
                    now.name.isEmpty() ? now.id : now.name, now.universe, now.priority};
            });
            QObject::connect(&*liveInput, &live::LiveReceiver::statusChanged, &*bridge,
                &MqttBridge::inputChanged);
        }
        if (const QString why = bridge->start(); !why.isEmpty())
            return cannotStart(QStringLiteral("cannot start MQTT: %1").arg(why));
    }
    // Asked for by name, so a session bus that is not there ends the player, as a control socket
    // that cannot listen does; after the player, so that it leaves the bus first.
    std::unique_ptr<MediaRemote> media;
    if (settings.mediaControls) {
        QString why;
        media = MediaRemote::start(*player,
            {QStringLiteral("lamp-play"), {}, {},
                [&player] {
                    player->stop(QCoreApplication::translate(
                        "main", "asked to quit over the media controls"));
                }},
            why);
        if (!media)
            return cannotStart(why);
    }
    // Under systemd, the start is done once the control socket listens (above) and the first
    // item plays, its port open or waited for: `systemctl start` returns then, so a lamp-ctl run
    // after it finds the socket. From here on the event loop feeds the watchdog.
    QObject::connect(&*player, &Player::ready, &service, &ServiceNotifier::ready);
    // The file first, from the event loop: a pattern that cannot be played must not touch the
    // port, a stop that comes while a large one is read is served at once, and an end that
    // comes before the loop runs is not lost.
    QMetaObject::invokeMethod(&*player, &Player::start, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
