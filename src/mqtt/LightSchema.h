// SPDX-License-Identifier: MIT
// lamp-play as a light of Home Assistant's MQTT JSON schema: its topics, the discovery config,
// the state it reports and the commands it takes.
#pragma once

#include "pattern/PatternFormat.h"
#include "playback/Fades.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace mqtt::light {

// Home Assistant's default scale: 255 is full brightness.
constexpr int kFullBrightness = 255;
// A command is a few dozen bytes; anything far larger is refused before it is parsed.
constexpr qsizetype kLargestCommand = 4096;
// Home Assistant sends a flash as its length in whole seconds, its "short" and "long" flash times;
// the discovery config sets them to its defaults, which "short" and "long" mean here too.
constexpr std::chrono::seconds kShortFlash {2};
constexpr std::chrono::seconds kLongFlash {10};
// A flash is a notice of a few seconds; a lamp blinking for longer was asked by mistake.
constexpr std::chrono::seconds kLongestFlash {60};

struct Topics
{
    explicit Topics(const QString &name); // a valid topic level (topicLevelProblem)

    QString command; // lamp-play/NAME/set
    QString state; // lamp-play/NAME/state
    // lamp-play/NAME/status: online while the lamp's device is open; offline while it is lost
    // or not there yet, and the last will's offline
    QString availability;
    QString attributes; // lamp-play/NAME/attributes: the device, its link and why it is offline
    QString discovery; // homeassistant/light/lamp_play_NAME/config
    QString objectId; // lamp_play_NAME, as discovery and unique_id take it
};

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

// How Home Assistant may steer the light: its brightness and colour too (channel 1 red, 2 green,
// 3 blue), with its transitions, or on and off alone (a lamp whose bytes are eight on/off lamps a
// channel, which take no level, nor a fade between levels).
enum class Dimming { Brightness, OnOff };

// The retained config by which Home Assistant finds the light. Without effects, it offers none.
QByteArray discoveryConfig(const QString &name, const Topics &topics, const QStringList &effects,
    const QString &version, Dimming dimming);

struct State
{
    bool on = false; // the frames play or a paused frame is held
    int brightness = kFullBrightness; // 0 to 255; not told with Dimming::OnOff
    QString effect; // the pattern that plays, when it is one of the effect list; else empty
    // The colour held or, while a pattern shows, the one asked for last (Home Assistant's colour
    // wheel keeps it); not told with Dimming::OnOff.
    pattern::FrameBytes colour {kFullBrightness, kFullBrightness, kFullBrightness};
    Dimming dimming = Dimming::Brightness;
};
QByteArray stateMessage(const State &state);

// What drives the light besides its pattern: a lighting network (lamp-play --e131, --artnet).
struct Input
{
    QString mode; // live, pattern, held (the last levels kept), dark
    // The source that drives, when one does: its protocol ("e1.31", "art-net"), its name (else
    // its CID or address), its universe and its priority.
    QString protocol;
    QString source;
    qint64 universe = 0;
    qint64 priority = 0;
};

// The light's attributes, which Home Assistant shows with it: the device, its link as lamp-play
// names it (open, missing, lost, closed) and, while it is not open, why; and what the network
// input does, for a player that has one.
struct Link
{
    QString device;
    QString state;
    QString reason; // empty while open
    std::optional<Input> input;
};
QByteArray attributesMessage(const Link &link);

// What one command message asks for; every part is optional, but one at least of the state,
// brightness, effect, colour and flash is there.
struct Command
{
    std::optional<bool> on;
    std::optional<int> brightness; // 0 to 255
    std::optional<QString> effect; // one of the effect list
    std::optional<pattern::FrameBytes> colour; // "color": {"r": R, "g": G, "b": B}
    // How long the change takes ("transition", in seconds, to the millisecond), within
    // playback::fadeRefusal's range; nothing: the program's own fades.
    playback::Fade transition;
    // "flash": "short", "long" or its length in seconds, from 1 ms to kLongestFlash.
    std::optional<std::chrono::milliseconds> flash;
    // Keys lamp-play does not take, such as a "color_temp" or a colour's "x" and "y" (named
    // "color.x"), whatever their values: the rest of the command is served without them.
    QStringList ignored;
};

// The kinds of bad command, each logged once.
enum class Fault {
    TooLarge,
    NotJson,
    NotObject,
    BadState,
    BadBrightness,
    BadEffect,
    UnknownEffect,
    BadColour,
    BadTransition,
    BadFlash,
    Empty,
    NotDimmable, // a brightness for a light of Dimming::OnOff
};
struct Refusal
{
    Fault fault;
    QString why;
};

// Why a message of `size` bytes is refused, larger than kLargestCommand.
Refusal tooLarge(qsizetype size);

// The command in a message on the command topic, or why it is refused: a key of the schema with
// a value not of it is refused whole, so that a bad message changes nothing; other keys are left
// out (Command::ignored), since Home Assistant sends some that the light does not offer.
std::variant<Command, Refusal> parseCommand(const QByteArray &payload, const QStringList &effects);

} // namespace mqtt::light
