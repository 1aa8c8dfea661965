// SPDX-License-Identifier: MIT
// lamp-play's control protocol: one JSON object a line each way, written and read here alone,
// so that the server, lamp-ctl and every test speak the same lines. A request line is parsed
// into a typed request or refused with the reason; a reply or event is decoded into its typed
// members or refused with the member that is not as the player sends it.
#pragma once

#include "pattern/PatternFormat.h"
#include "platform/FileSystem.h"
#include "playback/Fades.h"
#include "playback/FrameDecoding.h"
#include "playback/OutputLevels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace control {

// The line ends every request, reply and event.
constexpr char kLineEnd = '\n';
// No line of either end is longer: the server refuses a longer request and closes the
// connection, and a client takes a longer answer for one of something that is no player.
constexpr qsizetype kLongestLine = qsizetype {64} * 1024;
// A play of files handed over open carries at most this many, each its descriptor sent with the
// request's line (SCM_RIGHTS).
constexpr int kMostOpenFiles = 16;

enum class Command {
    Status,
    Play,
    Pause,
    Resume,
    Toggle,
    Stop,
    Next,
    Previous,
    Brightness,
    Gamma,
    Colour,
    Subscribe,
    Patterns,
};

// What a command takes besides its name.
enum class Arguments {
    None,
    // "file" (one) or "files" (a list), and "opened"; or "pattern", a name in the player's
    // patterns folder. On the command line FILE... or --pattern NAME.
    Files,
    Level, // "value", a number within the output levels' range
    Frames, // "frames", true or false; on the command line --frames
    Colour, // "r", "g" and "b", each a colour level; on the command line R G B
};

// Whether a command's change of the light takes a "fade_ms" of its own, in place of the
// player's options (lamp-ctl's --fade).
enum class Fading { Cut, Fades };

// One command of the protocol: the request parser and lamp-ctl's command line and help are all
// made from this table.
struct CommandInfo
{
    Command command;
    QLatin1StringView name; // in the request's "command"
    QLatin1StringView word; // on lamp-ctl's command line
    Arguments arguments;
    Fading fading;
    QLatin1StringView usage; // the arguments as lamp-ctl's help shows them
    const char *help; // lamp-ctl's line of help; a level's (a colour's) %1 and %2 are its range
    double lowest = 0; // a level's (each colour level's) range
    double highest = 0;
};

inline constexpr std::array kCommands {
    CommandInfo {Command::Status, QLatin1StringView("status"), QLatin1StringView("status"),
        Arguments::None, Fading::Cut, QLatin1StringView(),
        "what plays: file, item, frame, loop, levels, device"},
    CommandInfo {Command::Play, QLatin1StringView("play"), QLatin1StringView("play"),
        Arguments::Files, Fading::Fades, QLatin1StringView("FILE..."),
        "play these pattern files or playlists, from frame 1"},
    CommandInfo {Command::Pause, QLatin1StringView("pause"), QLatin1StringView("pause"),
        Arguments::None, Fading::Cut, QLatin1StringView(), "hold the frame on the lamp"},
    CommandInfo {Command::Resume, QLatin1StringView("resume"), QLatin1StringView("resume"),
        Arguments::None, Fading::Fades, QLatin1StringView(), "go on from where it was held"},
    CommandInfo {Command::Toggle, QLatin1StringView("toggle"), QLatin1StringView("toggle"),
        Arguments::None, Fading::Cut, QLatin1StringView(), "pause when playing, otherwise resume"},
    CommandInfo {Command::Stop, QLatin1StringView("stop"), QLatin1StringView("stop"),
        Arguments::None, Fading::Fades, QLatin1StringView(),
        "lamps off, the port stays open; resume plays from frame 1"},
    CommandInfo {Command::Next, QLatin1StringView("next"), QLatin1StringView("next"),
        Arguments::None, Fading::Fades, QLatin1StringView(),
        "the list's next item, from its frame 1"},
    CommandInfo {Command::Previous, QLatin1StringView("previous"), QLatin1StringView("previous"),
        Arguments::None, Fading::Fades, QLatin1StringView(),
        "the list's previous item, from its frame 1"},
    CommandInfo {Command::Brightness, QLatin1StringView("brightness"),
        QLatin1StringView("brightness"), Arguments::Level, Fading::Fades, QLatin1StringView("P"),
        "P percent of the file's levels, %1 to %2", playback::OutputLevels::kLowestBrightness,
        playback::OutputLevels::kHighestBrightness},
    CommandInfo {Command::Gamma, QLatin1StringView("gamma"), QLatin1StringView("gamma"),
        Arguments::Level, Fading::Cut, QLatin1StringView("G"),
        "each level v as 255 * (v/255)^G, G from %1 to %2", playback::OutputLevels::kLowestGamma,
        playback::OutputLevels::kHighestGamma},
    CommandInfo {Command::Colour, QLatin1StringView("color"), QLatin1StringView("color"),
        Arguments::Colour, Fading::Fades, QLatin1StringView("R G B"),
        "hold one colour (red, green, blue: %1 to %2 each) until a pattern plays", 0,
        playback::kLargestByte},
    // lamp-ctl's watch is a subscribe that prints what comes until it is stopped.
    CommandInfo {Command::Subscribe, QLatin1StringView("subscribe"), QLatin1StringView("watch"),
        Arguments::Frames, Fading::Cut, QLatin1StringView("[--frames]"),
        "print every change (and frames) until Ctrl-C"},
    CommandInfo {Command::Patterns, QLatin1StringView("patterns"), QLatin1StringView("patterns"),
        Arguments::None, Fading::Cut, QLatin1StringView(),
        "the patterns of the player's --patterns folder, which play takes by name"},
};

// The table's entry of a command.
const CommandInfo &commandInfo(Command command);
// A command's line of help, its range filled in.
QString commandHelp(const CommandInfo &info);
// The commands that take a fade, by name, for help and refusals ("play, stop, ... and color").
QString fadingCommands();

// A colour's level as a request or lamp-ctl's command line gives it: a whole number from 0 to
// 255, the byte a channel takes before the output levels; nothing when it is not one.
std::optional<std::uint8_t> colourLevel(double value);

struct Request
{
    Command command = Command::Status;
    QJsonValue id {QJsonValue::Undefined}; // a number or a string as given; undefined: none
    QStringList files; // play: at least one, none of them empty; or none, with `pattern`
    QString pattern; // play: the name of a pattern in the player's patterns folder
    // play with "opened": true: each file comes open, its descriptor with the line, in order; the
    // names are only what the status shows. The server puts the open files here.
    bool opened = false;
    std::vector<std::shared_ptr<const platform::OpenFile>> openFiles;
    double value = 0; // brightness (percent) and gamma, within the output levels' ranges
    bool frames = false; // subscribe: frame events too
    pattern::FrameBytes colour {}; // color: red, green, blue
    // "fade_ms" of a command that fades: this change's length (0: a cut); nothing: the options'.
    playback::Fade fade;
};

// A line that is no request: why, and the id to answer with when the line carried a usable one.
struct Refusal
{
    QJsonValue id {QJsonValue::Undefined};
    QString error;
};

// One line without its line end. Members that no command takes are ignored, so that a newer
// client's extras do not break an older player.
std::variant<Request, Refusal> parseRequest(QByteArrayView line);
// The request as one whole line, line end included: what parseRequest() takes back (the open
// files themselves go beside the line).
QByteArray requestLine(const Request &request);

// What the player does now: the members of every ok reply and of status events.
struct Status
{
    enum class State { Playing, Paused, Stopped };
    // The lamp link's states: Open, Missing (not there yet), Lost and Closed.
    enum class Link { Open, Waiting, Lost, Closed };

    State state = State::Stopped;
    QString file; // empty before the first item plays
    qint64 item = 0; // from 1; 0 before the first item plays
    qint64 items = 0;
    qint64 frame = 0; // the frame on the lamp, from 1; 0 when none is
    qint64 frames = 0;
    qint64 loops = 0;
    qint64 cycleMs = 0;
    double brightness = 0; // in percent
    double gamma = 0;
    // What the lamp's bytes drive; a player that does not tell it has a levels lamp.
    playback::LampKind lampKind = playback::LampKind::Levels;
    QString device;
    Link link = Link::Closed;
    // A fade under way: the brightness it ends at (in percent), what it has left, and whether it
    // goes to another pattern or colour. Nothing when the light is at rest.
    struct Fade
    {
        double target = 0;
        qint64 leftMs = 0;
        bool crossfade = false;

        friend bool operator==(const Fade &, const Fade &) = default;
    };
    std::optional<Fade> fade;
    std::optional<pattern::FrameBytes> colour; // the colour held in place of the pattern

    // What the lighting network does to the lamp (--e131, --artnet).
    struct Live
    {
        QString mode; // live, pattern, held (the last levels after the last source), dark
        qint64 sources = 0; // how many send, those of lower priority included
        // The source that drives, the first of those merged; none when none does.
        QString protocol; // "e1.31" or "art-net"
        QString name; // E1.31's source name
        QString id; // the CID, or the sender's address
        qint64 universe = 0;
        qint64 priority = 0;
        qint64 packetsPerSecond = 0;
        qint64 taken = 0; // the packets taken since the start
        QMap<QString, qint64> dropped; // those dropped, by reason ("short", "preview"...)

        friend bool operator==(const Live &, const Live &) = default;
    };
    // None from a player that does not listen to the network.
    std::optional<Live> live;

    friend bool operator==(const Status &, const Status &) = default;
};

// The names the protocol gives the states, the one place each is spelt.
QLatin1StringView stateName(Status::State state);
QLatin1StringView linkName(Status::Link link);

// Each of these is one whole line, line end included. A reply carries the id only when it is
// a number or a string.
QByteArray okReply(const QJsonValue &id, const Status &status);
// The reply to patterns: the status and the names, in order.
QByteArray patternsReply(const QJsonValue &id, const Status &status, const QStringList &names);
QByteArray errorReply(const QJsonValue &id, const QString &error);
QByteArray statusEvent(const Status &status);
// Frame `frame` is on the lamp, as `output`: the bytes written to it, the levels applied.
QByteArray frameEvent(qint64 frame, const pattern::FrameBytes &output);

// A reply as decoded: the player's status, or its refusal.
struct Reply
{
    QJsonValue id {QJsonValue::Undefined};
    bool ok = false;
    QString error; // when not ok
    Status status; // when ok
    QStringList patterns; // an ok reply to patterns
};

struct Event
{
    enum class Kind { Status, Frame };
    Kind kind = Kind::Status;
    Status status; // a status event's
    qint64 frame = 0; // a frame event's
    // A frame event's bytes on the lamp; none from a player that does not tell them.
    std::optional<pattern::FrameBytes> output;
};

// A reply or an event read back, every member of its type; otherwise why not, naming the
// member, so that what is not the player's is never shown as its status.
std::variant<Reply, QString> decodeReply(const QJsonObject &reply);
std::variant<Event, QString> decodeEvent(const QJsonObject &event);

} // namespace control
