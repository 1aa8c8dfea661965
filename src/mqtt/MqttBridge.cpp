// SPDX-License-Identifier: MIT
#include "mqtt/MqttBridge.h"

#include "player/PatternFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSysInfo>

#include <cmath>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace {

// Off unless asked for: QT_LOGGING_RULES="lamp-play.mqtt.debug=true".
Q_LOGGING_CATEGORY(mqttDebug, "lamp-play.mqtt", QtInfoMsg)

// A password file holds a line or two, never more.
constexpr qint64 kLargestPasswordFile = 4096;
// Of what a sender wrote, the journal gets this much at most.
constexpr qsizetype kShownOfSent = 60;

// Text from the network as one safe line of the journal: no control characters, bounded.
QString printable(QString text)
{
    // Each character is replaced one for one, so a line break counts as a control character and
    // becomes a question mark, and the length stays the same until the cut below.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    // The limit counts the sender's characters, not the dots: 60 pass whole, while 61 become 60
    // and three dots, 63 in all.
    if (text.size() > kShownOfSent)
        text = text.left(kShownOfSent) + QStringLiteral("...");
    return text;
}

double percentOf(int level)
{
    // Rescales a level of the light schema to the player's brightness scale; zero stays zero and
    // full stays full. levelOf() is the way back.
    return level * playback::OutputLevels::kFullBrightness / mqtt::light::kFullBrightness;
}

int levelOf(double percent)
{
    // Rounded to the nearest level: plain truncation would turn a product that falls just short of
    // a whole level into the level below.
    return int(std::lround(
        percent * mqtt::light::kFullBrightness / playback::OutputLevels::kFullBrightness));
}

} // namespace

MqttBridge::CommandLine::CommandLine(QCommandLineParser &parser)
    : url(QStringLiteral("mqtt"),
        QCoreApplication::translate("main",
            "Be a Home Assistant light on the MQTT broker at URL, mqtt://[user@]host[:port] or "
            "mqtts://... for TLS (empty: no MQTT)."),
        QStringLiteral("URL"))
    , name(QStringLiteral("mqtt-name"),
          QCoreApplication::translate("main",
              "The name in the topics lamp-play/NAME/... (default, or empty: the host name)."),
          QStringLiteral("NAME"))
    , passwordFile(QStringLiteral("mqtt-password-file"),
          QCoreApplication::translate("main",
              "Read the broker password from FILE (its first line); never give it on the command "
              "line."),
          QStringLiteral("FILE"))
    , caFile(QStringLiteral("mqtt-ca"),
          QCoreApplication::translate("main",
              "Check an mqtts:// broker's certificate against the CA certificates in FILE "
              "instead of the system's."),
          QStringLiteral("FILE"))
{
    // The same option objects are the keys by which read() looks the values up, so read() needs a
    // parser that was set up here and has parsed the command line since.
    parser.addOptions({url, name, passwordFile, caFile});
}

// Three outcomes: a QString is an error to show, an empty optional means no MQTT is wanted, and a
// filled one holds the settings. The first problem found ends the reading.
std::variant<std::optional<MqttBridge::Options>, QString> MqttBridge::CommandLine::read(
    const QCommandLineParser &parser, const std::function<void(const QString &)> &say) const
{
    // The unit passes every option, empty when not set.
    const QString given = parser.value(url);
    // Returns before the other options are looked at: without a URL, a wrong name or an unreadable
    // password file goes unnoticed.
    if (given.isEmpty())
        return std::optional<Options>();
    const auto tr = [](const char *text) { return QCoreApplication::translate("main", text); };
    const std::variant<mqtt::BrokerAddress, QString> broker = mqtt::parseBrokerUrl(given);
    if (const QString *why = std::get_if<QString>(&broker))
        return QStringLiteral("--mqtt: %1").arg(*why);
    Options options;
    options.client.broker = std::get<mqtt::BrokerAddress>(broker);

    options.name = parser.value(name);
    // Both sources of the name pass the same check, since it becomes one level of the topics. The
    // message differs because the user never typed the host name and has to be told which option
    // replaces it.
    if (options.name.isEmpty()) {
        options.name = QSysInfo::machineHostName();
        if (const QString why = mqtt::topicLevelProblem(options.name); !why.isEmpty())
            return tr("the host name cannot name the MQTT topics (%1): give --mqtt-name").arg(why);
    } else if (const QString why = mqtt::topicLevelProblem(options.name); !why.isEmpty()) {
        return QStringLiteral("--mqtt-name: %1").arg(why);
    }

    if (const QString path = parser.value(passwordFile); !path.isEmpty()) {
        // Checked before the file is opened, so a password without a user in the URL is an error
        // whatever the file holds.
        if (options.client.broker.user.isEmpty())
            return tr("--mqtt-password-file: a password needs a user, mqtt://USER@host");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return tr("--mqtt-password-file: cannot read %1: %2").arg(path, file.errorString());
        // A file of exactly the limit is still taken. The read further down is capped at the same
        // number, which bounds what is taken even where size() does not tell the real length.
        if (file.size() > kLargestPasswordFile)
            return tr("--mqtt-password-file: %1 is larger than a password file").arg(path);
        // Used all the same, as before: refusing it would stop a lamp that played yesterday.
        if (struct stat status {};
            ::fstat(file.handle(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            say(tr("warning: --mqtt-password-file: permissions 0%1 for %2 are too open: a "
                   "password file is for its owner alone (chmod 600 %2)")
                    .arg(status.st_mode & 0777, 3, 8, QChar(u'0'))
                    .arg(path));
        // The first line, as `echo secret > file` leaves it.
        QByteArray password = file.read(kLargestPasswordFile);
        // Without a line break the whole content is the password. With one, "secret\r\nmore" is
        // cut to "secret\r" here, and the step below makes it "secret".
        if (const qsizetype end = password.indexOf('\n'); end >= 0)
            password.truncate(end);
        if (password.endsWith('\r'))
            password.chop(1);
        // Also reached when the file has text but its first line is blank, as only that line
        // counts.
        if (password.isEmpty())
            return tr("--mqtt-password-file: %1 holds no password").arg(path);
        options.client.password = password;
    }

    options.client.caFile = parser.value(caFile);
    if (!options.client.caFile.isEmpty() && !options.client.broker.tls)
        return tr("--mqtt-ca is for an mqtts:// broker");
    // Opened only to find out now whether it can be read; its content is not looked at here. The
    // client loads it in setUp(). With no path given, the first condition keeps open() from being
    // tried.
    if (QFile ca(options.client.caFile);
        !options.client.caFile.isEmpty() && !ca.open(QIODevice::ReadOnly))
        return tr("--mqtt-ca: cannot read %1: %2").arg(options.client.caFile, ca.errorString());
    return std::optional<Options>(std::move(options));
}

// The initialisers rely on the order of the members in the class: options, then topics, then
// client, whose settings are made from both. They say this->options because the parameter of that
// name has already been moved from.
MqttBridge::MqttBridge(Player &player, Options options, QObject *parent)
    : QObject(parent)
    , player(player)
    , options(std::move(options))
    , topics(this->options.name)
    , client(
          [this] {
              // A copy of what the command line gave (broker, password, CA file), to which the
              // bridge adds its own topics and limits. With the name "hall" and process 1234 the
              // id becomes "lamp-play-hall-1234".
              mqtt::ClientSettings settings = this->options.client;
              // Of this process: two players given the same name by mistake must not take
              // the connection from each other, again and again.
              settings.clientId = QStringLiteral("lamp-play-%1-%2")
                                      .arg(this->options.name)
                                      .arg(QCoreApplication::applicationPid());
              settings.subscription = topics.command;
              // The will is what the broker publishes when this client vanishes without a
              // disconnect; the destructor covers the orderly end.
              settings.willTopic = topics.availability;
              settings.willPayload = mqtt::light::kOffline;
              settings.largestPayload = mqtt::light::kLargestCommand;
              return settings;
          }(),
          this)
{
    // The client posts its signals to the event loop of its owner's thread, so these handlers run
    // there and not on the network thread, and the bridge's fields need no lock.
    connect(&client, &mqtt::Client::received, this, &MqttBridge::command);
    connect(&client, &mqtt::Client::tooLarge, this, [this](qsizetype size) {
        const mqtt::light::Refusal refusal = mqtt::light::tooLarge(size);
        refuse(refusal.fault, refusal.why);
    });
    connect(&client, &mqtt::Client::connected, this, [this] {
        const QString broker = QStringLiteral("%1:%2").arg(
            this->options.client.broker.host, QString::number(this->options.client.broker.port));
        // The first connect is always told, a later one only if the outage before it was told too.
        if (!everConnected)
            this->player.say(tr("MQTT: connected to %1 as %2").arg(broker, topics.objectId));
        else if (down)
            this->player.say(tr("MQTT: %1 is back").arg(broker));
        everConnected = true;
        down = false;
    });
    connect(&client, &mqtt::Client::unreachable, this, [this](const QString &why) {
        const QString broker = QStringLiteral("%1:%2").arg(
            this->options.client.broker.host, QString::number(this->options.client.broker.port));
        // The order of the tests matters: down means this outage was told already, so it comes
        // first. Only the first report of an outage tells a lost connection from a broker never
        // reached.
        if (down)
            this->player.say(tr("MQTT: %1: %2; still trying").arg(broker, why));
        else if (everConnected)
            this->player.say(
                tr("MQTT: lost %1 (%2); reconnecting, playing on meanwhile").arg(broker, why));
        else
            this->player.say(tr("MQTT: cannot reach %1 (%2); trying again, playing on meanwhile")
                                 .arg(broker, why));
        down = true;
    });
    connect(&client, &mqtt::Client::dropped, this, [this] {
        // The client emits dropped anew for every burst, but this flag is never reset, so the
        // journal gets one line for the life of the bridge.
        if (!std::exchange(toldDropped, true))
            this->player.say(
                tr("MQTT: commands on %1 come faster than they are served: some were dropped "
                   "(not logged again)")
                    .arg(topics.command));
    });
    connect(&player, &Player::statusChanged, this, &MqttBridge::publishState);
}

MqttBridge::~MqttBridge()
{
    // Needed because a broker discards the will on an orderly disconnect, and the retained
    // "online" would stay. The members, the client among them, are destroyed only after this body
    // has run.
    client.retain(topics.availability, mqtt::light::kOffline);
}

QString MqttBridge::start()
{
    // Comes before anything else, as the client's start() needs the library handle made here. On
    // failure no thread has been started yet.
    if (QString why = client.setUp(); !why.isEmpty())
        return why;
    // Nothing is sent yet: retain() keeps the message, and the client publishes what it keeps each
    // time it connects.
    publishState();
    // Captures nothing of the bridge, so that it can run on either thread; it hands its findings
    // back instead of logging them.
    const auto check = [](const QMap<QString, QString> &candidates, const std::stop_token &stop) {
        QMap<QString, QString> playable;
        QStringList problems;
        for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
            const PatternFile file = readPlayablePatternFile(it.value(), stop);
            if (file.pattern)
                playable.insert(it.key(), it.value());
            else
                problems += QStringLiteral("%1: %2").arg(it.value(), file.problem);
        }
        return std::pair(playable, problems);
    };
    // Done on this thread, because findEffects() reports through the player; only the reading of
    // the files is moved off it.
    const QMap<QString, QString> candidates = findEffects();
    try {
        checking = std::jthread([this, check, candidates](const std::stop_token &stop) {
            // A stop leaves check() as pattern::Abandoned. Nothing is posted then, and an
            // exception that escaped the thread would end the program.
            try {
                // A pair, not a structured binding: C++20 lets a lambda capture bindings, but
                // clang 14 (clang-tidy's) cannot parse that.
                auto checked = check(candidates, stop);
                // Queued to the bridge's own thread, since effectsChecked() changes effects and
                // talks to the player and the client.
                QMetaObject::invokeMethod(
                    this,
                    [this, checked = std::move(checked)] {
                        effectsChecked(checked.first, checked.second);
                    },
                    Qt::QueuedConnection);
            } catch (const pattern::Abandoned &) { }
        });
    } catch (const std::system_error &) {
        // No thread: the folder is read here, once, before anything plays.
        auto [playable, problems] = check(candidates, {});
        // Called directly, so on this path the client has been started, or its failure told,
        // before start() returns.
        effectsChecked(playable, problems);
    }
    // Empty says only that setUp() worked; a client that fails to start later is told by
    // effectsChecked() in the journal.
    return {};
}

void MqttBridge::effectsChecked(const QMap<QString, QString> &playable, const QStringList &problems)
{
    // Set before anything below, as the discovery message lists these names and publishState()
    // searches them.
    effects = playable;
    for (const QString &problem : problems)
        player.say(tr("MQTT: not offered as an effect: %1").arg(problem));
    if (options.patterns.isSet())
        player.say(tr("MQTT: %n effect(s) from %1", nullptr, int(effects.size()))
                       .arg(options.patterns.path()));
    // Retained before the client starts, so the first connect already announces the full list of
    // effects.
    client.retain(topics.discovery,
        mqtt::light::discoveryConfig(options.name, topics, effects.keys(),
            QCoreApplication::applicationVersion(), dimming()));
    publishState(); // the effect that plays may be one of them
    // Last on purpose: no command can arrive before this, so each one is parsed against the
    // finished list.
    if (const QString why = client.start(); !why.isEmpty())
        player.say(tr("MQTT: cannot start (%1): playing on without it").arg(why));
}

QMap<QString, QString> MqttBridge::findEffects() const
{
    return options.patterns.patterns(
        [this](const QString &why) { player.say(tr("MQTT: %1 as an effect").arg(why)); });
}

QString MqttBridge::effectFile(const QString &effect)
{
    // The folder is asked again at each command instead of taking the path kept in effects,
    // because the file may have changed or gone since the check at the start.
    PatternFolder::Pick pick = options.patterns.file(effect);
    if (pick.path.isEmpty())
        unplayable(effect, pick.problem);
    return pick.path;
}

// Serves a command in a fixed order: brightness, then one of off, effect, colour or on, then the
// flash. A brightness that is refused, or an effect without a file, ends it there, and what
// follows is not done.
void MqttBridge::command(const QByteArray &payload)
{
    const std::variant<mqtt::light::Command, mqtt::light::Refusal> parsed
        = mqtt::light::parseCommand(payload, effects.keys());
    if (const auto *refusal = std::get_if<mqtt::light::Refusal>(&parsed)) {
        refuse(refusal->fault, refusal->why);
        return;
    }
    const mqtt::light::Command &asked = std::get<mqtt::light::Command>(parsed);
    if (!asked.ignored.isEmpty())
        qCDebug(mqttDebug).noquote()
            << tr("ignored in a command on %1, not taken: %2")
                   .arg(topics.command, printable(asked.ignored.join(u' ')));
    // In range, as parseCommand checked; refused on a lamp that takes no levels, and then the
    // rest of the command is not served either.
    const playback::Fade fade = asked.transition;
    if (asked.brightness) {
        if (const QString why = player.setBrightness(percentOf(*asked.brightness), fade);
            !why.isEmpty()) {
            refuse(mqtt::light::Fault::NotDimmable, why);
            return;
        }
    }
    // True only if "off" was really sent: an absent value does not equal false. Off wins over an
    // effect or colour in the same command, and the branches below may take a present value for
    // "on".
    if (asked.on == false) {
        player.stopLamps(fade);
    } else if (asked.effect) {
        // A colour is held only until a pattern plays: the effect would end it at once.
        if (asked.colour)
            qCDebug(mqttDebug).noquote()
                << tr("ignored in a command on %1: color, since effect %2 plays in its place")
                       .arg(topics.command, printable(*asked.effect));
        const QString file = effectFile(*asked.effect);
        if (file.isEmpty())
            return;
        // An answer to an effect asked for since says only that this one gave way to it.
        player.playFiles(
            {file},
            [this, effect = *asked.effect, ask = ++effectsAsked](const QString &why) {
                // Each request keeps its own number. If effect A is asked as 1 and B as 2 before
                // A's answer comes, then 1 differs from 2 and the answer is dropped; otherwise A
                // would be logged as unplayable merely for being replaced.
                if (ask != effectsAsked)
                    return;
                // Playing once clears the mark, so a later failure of the same effect is logged
                // again.
                if (why.isEmpty())
                    broken.erase(effect);
                else
                    unplayable(effect, why);
            },
            {}, fade);
    } else if (asked.colour) {
        player.showColour(*asked.colour, fade);
    } else if (asked.on && !asked.flash) {
        // Home Assistant sends "ON" with every flash: a flash of a dark lamp leaves it dark.
        player.resume(fade);
    }
    // Outside the branches above, so a flash can go along with any of them, even with off.
    if (asked.flash)
        player.flash(*asked.flash);
}

mqtt::light::Dimming MqttBridge::dimming() const
{
    // Used for both the discovery message and each state, so that the two agree on whether the
    // light has a brightness.
    return player.lampSession().lampKind() == playback::LampKind::Bits
        ? mqtt::light::Dimming::OnOff
        : mqtt::light::Dimming::Brightness;
}

void MqttBridge::unplayable(const QString &effect, const QString &why)
{
    // Once until it plays again: asking for it over and over does not fill the journal.
    if (broken.insert(effect).second)
        player.say(tr("MQTT: cannot play effect %1: %2").arg(printable(effect), why));
}

void MqttBridge::refuse(mqtt::light::Fault fault, const QString &why)
{
    // One line per kind: a sender that repeats a mistake, or floods, cannot flood the journal.
    if (!told.insert(fault).second)
        return;
    // Only the first reason of a kind is shown: a second message with the same fault goes unlogged
    // even if its reason reads differently.
    player.say(tr("MQTT: refused a message on %1: %2 (more of this kind are not logged)")
                   .arg(topics.command, printable(why)));
}

void MqttBridge::publishLink()
{
    const LampSession &session = player.lampSession();
    const LampLink::State link = session.link().state();
    mqtt::light::Link attributes {session.deviceName(), {}, {}};
    // There is no default, so a compiler that warns about unhandled enum values can point here
    // when a state is added.
    switch (link) {
    case LampLink::State::Open:
        attributes.state = QStringLiteral("open");
        break;
    case LampLink::State::Missing:
        attributes.state = QStringLiteral("missing");
        break;
    case LampLink::State::Lost:
        attributes.state = QStringLiteral("lost");
        break;
    case LampLink::State::Closed:
        attributes.state = QStringLiteral("closed");
        break;
    }
    if (link != LampLink::State::Open)
        attributes.reason = session.lineError();
    // Unset for a player without a network input, and calling an empty std::function would throw.
    if (inputStatus)
        attributes.input = inputStatus();
    // The attributes first: Home Assistant shows the reason as the light goes unavailable.
    if (QByteArray message = mqtt::light::attributesMessage(attributes);
        message != lastAttributes) {
        // Remembered as the finished message, so any change in its content counts as news and a
        // repeated call sends nothing.
        lastAttributes = message;
        client.retain(topics.attributes, message);
    }
    const QByteArray availability(
        link == LampLink::State::Open ? mqtt::light::kOnline : mqtt::light::kOffline);
    if (availability != lastAvailability) {
        lastAvailability = availability;
        client.retain(topics.availability, availability);
    }
}

void MqttBridge::publishState()
{
    // Comes before the comparison at the end, which may return early: a change of the link has to
    // go out even when the light's state is the same.
    publishLink();
    // The light shows no cycle length: nothing is decoded to tell it.
    const Player::Status now = player.status(LampSession::Cycle::AsKnown);
    mqtt::light::State state;
    // Any state other than Stopped counts as on.
    state.on = now.session.state != LampSession::PlayState::Stopped;
    state.brightness = levelOf(now.session.brightness);
    state.dimming = dimming();
    // Kept beyond this call, so that the state still has a colour to tell once a pattern has taken
    // over.
    if (now.session.colour)
        lastColour = *now.session.colour;
    state.colour = lastColour;
    // While a colour is held no effect shows: asking for one again plays it.
    if (!now.file.isEmpty() && !now.session.colour) {
        // The effects are stored by canonical path, so the playing file has to be resolved the
        // same way, or one opened through a symbolic link would match none.
        const QString playing = QFileInfo(now.file).canonicalFilePath();
        // Runs to the end without a break: if the names "a" and "b" lead to the same file, the
        // later one in the map's sorted order, "b", is shown.
        for (auto it = effects.cbegin(); it != effects.cend(); ++it)
            if (it.value() == playing)
                state.effect = it.key();
    }
    const QByteArray message = mqtt::light::stateMessage(state);
    // The player may signal changes that this message does not show; comparing the finished text
    // keeps those off the network.
    if (message == lastState)
        return;
    lastState = message;
    client.retain(topics.state, message);
}
