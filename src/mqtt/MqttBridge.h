// SPDX-License-Identifier: MIT
// The player as a Home Assistant light over MQTT, for any program that plays through one: the
// player's commands from the command topic, its state on the state topic, and the options that
// set it up.
#pragma once

#include "mqtt/LightSchema.h"
#include "mqtt/MqttClient.h"
#include "player/PatternFolder.h"
#include "player/Player.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMap>
#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <variant>

class MqttBridge final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        mqtt::ClientSettings client;
        QString name; // the topics' level: lamp-play/NAME/...
        PatternFolder patterns; // the folder of the effects; none: none
    };

    // --mqtt URL, --mqtt-name, --mqtt-password-file and --mqtt-ca; the effects' --patterns is
    // the program's, which its control socket serves too.
    class CommandLine
    {
    public:
        explicit CommandLine(QCommandLineParser &parser);
        // No options when --mqtt is not given or empty; otherwise the options (but the
        // patterns), or why they are wrong. Reads the password file, and warns (through `say`) when
        // others may read or write it.
        std::variant<std::optional<Options>, QString> read(const QCommandLineParser &parser,
            const std::function<void(const QString &)> &say) const;

    private:
        QCommandLineOption url;
        QCommandLineOption name;
        QCommandLineOption passwordFile;
        QCommandLineOption caFile;
    };

    MqttBridge(Player &player, Options options, QObject *parent = nullptr);
    // Tells the broker the light is offline before the client disconnects.
    ~MqttBridge() override;

    // Checks the effects' files on a thread of its own, then starts connecting (the broker is
    // waited for as long as it takes); empty, or why the client cannot run.
    QString start();

    // What the network input does, asked each time the attributes are made; a player without
    // one has none. inputChanged() publishes it, when it is news.
    using InputStatus = std::function<mqtt::light::Input()>;
    void setInput(InputStatus status) { inputStatus = std::move(status); }
    void inputChanged() { publishLink(); }

private:
    void command(const QByteArray &payload);
    void refuse(mqtt::light::Fault fault, const QString &why);
    void unplayable(const QString &effect, const QString &why);
    void publishState();
    // How Home Assistant may steer the light: a bits lamp takes no brightness.
    mqtt::light::Dimming dimming() const;
    // Online while the lamp's device is open, offline while it is not, with the reason in the
    // attributes.
    void publishLink();
    // The pattern files of the folder, by effect name; files that lead out of it are left out.
    QMap<QString, QString> findEffects() const;
    // The effects whose files can be played are known: they are offered, and the client starts.
    void effectsChecked(const QMap<QString, QString> &playable, const QStringList &problems);
    // The file of an effect, once more checked to lie in the folder; empty (and told) if not.
    QString effectFile(const QString &effect);

    Player &player;
    Options options;
    mqtt::light::Topics topics;
    QMap<QString, QString> effects; // name -> canonical path of its file
    mqtt::Client client;
    QByteArray lastState;
    // The colour held last, which the state tells while a pattern shows.
    pattern::FrameBytes lastColour = mqtt::light::State().colour;
    QByteArray lastAvailability;
    QByteArray lastAttributes;
    InputStatus inputStatus;
    std::set<mqtt::light::Fault> told; // the kinds of bad command logged already
    std::set<QString> broken; // effects that would not play, told once until they do
    quint64 effectsAsked = 0; // the effect commands served so far
    bool toldDropped = false;
    bool everConnected = false;
    bool down = false; // unreachable was told since the last connect
    // Reads and scans the folder's files once, so that only those that play are offered; a
    // stop gives it up. Last, so that it has ended before anything it reaches is gone.
    std::jthread checking;
};
