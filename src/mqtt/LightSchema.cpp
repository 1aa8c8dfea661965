// SPDX-License-Identifier: MIT
#include "LightSchema.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

namespace mqtt::light {

namespace {

// Translates between the light's own structures and the JSON that passes over MQTT in Home
// Assistant's schema. Topics derives the topic names from the light's name; discoveryConfig,
// stateMessage and attributesMessage build compact JSON from their arguments; parseCommand goes
// the other way, from a payload to a Command or a Refusal. Nothing is kept between calls: the
// functions share only the constant key names, so that a key is spelled alike where it is
// announced, reported and accepted. The same Dimming has to reach discoveryConfig and
// stateMessage, or the state would report a colour mode the config never offered.
QString tr(const char *text)
{
    return QCoreApplication::translate("mqtt", text);
}

const QString kStateKey = QStringLiteral("state");
const QString kBrightnessKey = QStringLiteral("brightness");
const QString kEffectKey = QStringLiteral("effect");
const QString kColourKey = QStringLiteral("color");
const QString kTransitionKey = QStringLiteral("transition");
const QString kFlashKey = QStringLiteral("flash");
const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");
// A colour's channels as Home Assistant names them, in the order of the lamp's channels.
const std::array<QString, pattern::kChannels> kChannelKeys {
    QStringLiteral("r"), QStringLiteral("g"), QStringLiteral("b")};
constexpr double kMillisecondsASecond = 1000;

// The light has one colour mode: a colour under its brightness, or on and off alone.
QString colorMode(Dimming dimming)
{
    return dimming == Dimming::OnOff ? QStringLiteral("onoff") : QStringLiteral("rgb");
}

// The value as a whole number from 0 to `highest`, if it is one.
std::optional<int> wholeNumber(const QJsonValue &value, int highest)
{
    // The fallback of -1 lies outside the range, and isDouble() turns away strings, null and a key
    // that is not there. Comparing with the floor lets 128.0 through as 128 but not 127.5; the
    // range is checked before the conversion, so the value fits an int.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != std::floor(number) || number < 0 || number > highest)
        return std::nullopt;
    return int(number);
}

// A length given in seconds, fractions taken, to the millisecond.
std::chrono::milliseconds fromSeconds(double seconds)
{
    // Rounds to the nearest millisecond: 1.5 gives 1500, but 0.0004 gives 0, so a positive length
    // can come out as none and the caller has to check for that.
    return std::chrono::milliseconds(std::llround(seconds * kMillisecondsASecond));
}

// Home Assistant's discovery takes object ids of letters, digits, _ and - only.
QString objectIdOf(const QString &name)
{
    QString id = QStringLiteral("lamp_play_");
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        // One "_" for each QChar that is not plain, accented letters included: "desk 1" becomes
        // lamp_play_desk_1. The other topics carry the name unchanged.
        id += plain ? c : u'_';
    }
    return id;
}

} // namespace

Topics::Topics(const QString &name)
    : command(QStringLiteral("lamp-play/%1/set").arg(name))
    , state(QStringLiteral("lamp-play/%1/state").arg(name))
    , availability(QStringLiteral("lamp-play/%1/status").arg(name))
    , attributes(QStringLiteral("lamp-play/%1/attributes").arg(name))
    , objectId(objectIdOf(name))
{
    // Set here and not in the initialiser list: members are initialised in the order they are
    // declared, and discovery is declared before objectId, so there it would read a string not yet
    // constructed.
    discovery = QStringLiteral("homeassistant/light/%1/config").arg(objectId);
}

QByteArray discoveryConfig(const QString &name, const Topics &topics, const QStringList &effects,
    const QString &version, Dimming dimming)
{
    QJsonObject config {
        {QStringLiteral("name"), QJsonValue::Null}, // the entity is the device's one light
        {QStringLiteral("unique_id"), topics.objectId},
        {QStringLiteral("schema"), QStringLiteral("json")},
        {QStringLiteral("command_topic"), topics.command},
        {QStringLiteral("state_topic"), topics.state},
        {QStringLiteral("availability_topic"), topics.availability},
        {QStringLiteral("payload_available"), QLatin1String(kOnline)},
        {QStringLiteral("payload_not_available"), QLatin1String(kOffline)},
        {QStringLiteral("json_attributes_topic"), topics.attributes},
        {QStringLiteral("supported_color_modes"), QJsonArray {colorMode(dimming)}},
        {QStringLiteral("device"),
            QJsonObject {
                {QStringLiteral("identifiers"), QJsonArray {topics.objectId}},
                {QStringLiteral("name"), QStringLiteral("lamp-play %1").arg(name)},
                {QStringLiteral("model"), QStringLiteral("lamp-play")},
                {QStringLiteral("sw_version"), version},
            }},
    };
    // Home Assistant sends its flashes as these lengths.
    config.insert(kFlashKey, true);
    // The cast names one QJsonValue constructor; the count's own integer type may match none of
    // them exactly and make the call ambiguous.
    config.insert(QStringLiteral("flash_time_short"), qint64(kShortFlash.count()));
    config.insert(QStringLiteral("flash_time_long"), qint64(kLongFlash.count()));
    if (dimming == Dimming::Brightness) {
        config.insert(kBrightnessKey, true);
        config.insert(QStringLiteral("brightness_scale"), kFullBrightness);
        // Only a lamp of levels has any between on and off: a bits lamp takes a transition as
        // a cut, and so does not offer one.
        config.insert(kTransitionKey, true);
    }
    // With an empty list both keys stay out, so the light is announced without effects.
    if (!effects.isEmpty()) {
        config.insert(QStringLiteral("effect"), true);
        config.insert(QStringLiteral("effect_list"), QJsonArray::fromStringList(effects));
    }
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray stateMessage(const State &state)
{
    QJsonObject message {
        {kStateKey, state.on ? kOn : kOff},
        {QStringLiteral("color_mode"), colorMode(state.dimming)},
        // null: no effect of the list plays (a file named on the command line, or none)
        {kEffectKey, state.effect.isEmpty() ? QJsonValue() : QJsonValue(state.effect)},
    };
    // An on/off light reports neither key, in step with discoveryConfig, which offers it no
    // brightness.
    if (state.dimming == Dimming::Brightness) {
        message.insert(kBrightnessKey, state.brightness);
        QJsonObject colour;
        for (qsizetype channel = 0; channel < pattern::kChannels; ++channel)
            colour.insert(kChannelKeys[channel], state.colour[channel]);
        message.insert(kColourKey, colour);
    }
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

Refusal tooLarge(qsizetype size)
{
    return Refusal {Fault::TooLarge,
        tr("a message of %1 bytes; a command has at most %2").arg(size).arg(kLargestCommand)};
}

std::variant<Command, Refusal> parseCommand(const QByteArray &payload, const QStringList &effects)
{
    // Checked before the parser sees the payload: 4096 bytes still pass, 4097 do not.
    if (payload.size() > kLargestCommand)
        return tooLarge(payload.size());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError)
        return Refusal {Fault::NotJson, tr("not JSON (%1)").arg(error.errorString())};
    // Valid JSON can still be something else, such as an array, which has no keys to walk.
    if (!document.isObject())
        return Refusal {Fault::NotObject, tr("not a JSON object")};
    const QJsonObject object = document.object();
    Command command;
    // The command is filled key by key but returned only after the loop, so a bad value drops what
    // was read before it. This function is not told the light's Dimming: a brightness or colour
    // passes for an on/off light too, and the caller has to tell them apart.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (it.key() == kStateKey) {
            // An exact match of strings: "on" in small letters and the JSON value true are both
            // refused.
            if (value == kOn || value == kOff)
                command.on = value == kOn;
            else
                return Refusal {Fault::BadState, tr("\"state\" is \"ON\" or \"OFF\"")};
        } else if (it.key() == kBrightnessKey) {
            const std::optional<int> level = wholeNumber(value, kFullBrightness);
            if (!level)
                return Refusal {Fault::BadBrightness,
                    tr("\"brightness\" is a whole number from 0 to %1").arg(kFullBrightness)};
            command.brightness = *level;
        } else if (it.key() == kEffectKey) {
            // Tested before the list is searched, since toString() turns a number into an empty
            // string and the refusal would then be of an unknown name.
            if (!value.isString())
                return Refusal {Fault::BadEffect, tr("\"effect\" is the name of a pattern")};
            // Only a name of the list: never a path, so nothing outside the folder is reached.
            if (!effects.contains(value.toString()))
                return Refusal {Fault::UnknownEffect,
                    tr("no effect \"%1\" in the patterns folder").arg(value.toString())};
            command.effect = value.toString();
        } else if (it.key() == kColourKey) {
            const Refusal bad {Fault::BadColour,
                tr("\"color\" is {\"r\": R, \"g\": G, \"b\": B}, each a whole number from 0 to "
                   "%1")
                    .arg(kFullBrightness)};
            if (!value.isObject())
                return bad;
            const QJsonObject channels = value.toObject();
            pattern::FrameBytes colour {};
            for (qsizetype channel = 0; channel < pattern::kChannels; ++channel) {
                const std::optional<int> level
                    = wholeNumber(channels.value(kChannelKeys[channel]), kFullBrightness);
                // A channel left out reads as undefined and fails like a wrong one, so {"r": 255,
                // "g": 0} is refused and not filled up with a 0.
                if (!level)
                    return bad;
                colour[channel] = std::uint8_t(*level);
            }
            // Home Assistant's other colour spaces, which a light of "rgb" is not sent.
            for (auto key = channels.begin(); key != channels.end(); ++key)
                if (std::find(kChannelKeys.begin(), kChannelKeys.end(), key.key())
                    == kChannelKeys.end())
                    command.ignored += kColourKey + u'.' + key.key();
            command.colour = colour;
        } else if (it.key() == kTransitionKey) {
            // fadeLength takes milliseconds, so 2.5 goes in as 2500. A value that is no number
            // puts its reason in the same variant, and both failures share the refusal below.
            const std::variant<std::chrono::milliseconds, QString> length = value.isDouble()
                ? playback::fadeLength(value.toDouble() * kMillisecondsASecond)
                : tr("not a number");
            if (const QString *why = std::get_if<QString>(&length))
                return Refusal {Fault::BadTransition,
                    tr("\"transition\" is a number of seconds (%1)").arg(*why)};
            // Cannot be null: the variant's other alternative, the reason, has returned above.
            command.transition = *std::get_if<std::chrono::milliseconds>(&length);
        } else if (it.key() == kFlashKey) {
            if (value == QLatin1String("short")) {
                command.flash = kShortFlash;
            } else if (value == QLatin1String("long")) {
                command.flash = kLongFlash;
            } else {
                // The limit is compared in seconds before rounding, so a huge number never reaches
                // the conversion. Zero stands for every bad value: 60 gives 60000 ms, while 61, -1
                // and an unknown word give 0.
                const std::chrono::milliseconds length = value.isDouble() && value.toDouble() > 0
                        && value.toDouble() <= double(kLongestFlash.count())
                    ? fromSeconds(value.toDouble())
                    : std::chrono::milliseconds(0);
                // Also catches a positive length too short to last a millisecond, such as 0.0004,
                // which passed the test above and was rounded to 0.
                if (length <= std::chrono::milliseconds(0))
                    return Refusal {Fault::BadFlash,
                        tr("\"flash\" is \"short\", \"long\" or its length in seconds, at most %1")
                            .arg(kLongestFlash.count())};
                command.flash = length;
            }
        } else {
            command.ignored += it.key();
        }
    }
    // Asks whether each part is there, not what it holds: {"state": "OFF"} and a brightness of 0
    // both count. A transition alone does not, having no change to time, nor do ignored keys.
    if (!command.on && !command.brightness && !command.effect && !command.colour && !command.flash)
        return Refusal {Fault::Empty, tr("no state, brightness, effect, color or flash")};
    return command;
}

QByteArray attributesMessage(const Link &link)
{
    QJsonObject attributes {
        {QStringLiteral("device"), link.device},
        {QStringLiteral("link"), link.state},
    };
    if (!link.reason.isEmpty())
        attributes.insert(QStringLiteral("reason"), link.reason);
    if (link.input) {
        QJsonObject input {{QStringLiteral("mode"), link.input->mode}};
        // Without a protocol no source drives, and the universe and priority are only their
        // defaults of 0: they are left out so as not to read as real ones. The mode is told either
        // way.
        if (!link.input->protocol.isEmpty()) {
            input.insert(QStringLiteral("protocol"), link.input->protocol);
            input.insert(QStringLiteral("source"), link.input->source);
            input.insert(QStringLiteral("universe"), link.input->universe);
            input.insert(QStringLiteral("priority"), link.input->priority);
        }
        attributes.insert(QStringLiteral("input"), input);
    }
    return QJsonDocument(attributes).toJson(QJsonDocument::Compact);
}

} // namespace mqtt::light
