// SPDX-License-Identifier: MIT
#include "control/ControlProtocol.h"

#include "playback/Fades.h"
#include "playback/OutputLevels.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace control {

namespace {

// Translates between the control socket's JSON lines and the program's own types, in both
// directions. A player reads requests with parseRequest() and writes replies and events; a client
// writes with requestLine() and reads with decodeReply() and decodeEvent(). Parsing returns either
// the value or a translated reason, and stops at the first thing wrong. addStatus() and
// readStatus() must agree on member names and types, as must requestLine() and parseRequest(). The
// name tables and colour helpers serve both directions, and kCommands decides which arguments a
// command takes and whether it may fade.
QString tr(const char *text)
{
    return QCoreApplication::translate("ControlProtocol", text);
}

// A name the client sent is quoted back in an error no longer than this, so that a refusal
// never grows with what was sent.
constexpr qsizetype kQuotedLength = 40;

// A text of 40 characters is quoted whole; one of 41 becomes its first 40 and three dots, 45
// characters with the quotes.
QString quoted(const QString &text)
{
    return '"' + (text.size() > kQuotedLength ? text.left(kQuotedLength) + "..." : text) + '"';
}

// The files of a play, or why there are none.
std::variant<QStringList, QString> playFiles(const QJsonObject &object)
{
    const QJsonValue file = object.value(QLatin1StringView("file"));
    const QJsonValue files = object.value(QLatin1StringView("files"));
    // Counts which of the three members are present, whatever their type: "file" with "pattern"
    // gives 2 and is refused, and so is none at all. A "file" that is null counts as given and is
    // then refused as not a string.
    const int given = int(!file.isUndefined()) + int(!files.isUndefined())
        + int(object.contains(QLatin1StringView("pattern")));
    if (given != 1)
        return given == 0 ? tr("play takes \"file\" or \"files\", or \"pattern\" and a name")
                          : tr("play takes one of \"file\", \"files\" and \"pattern\", not both");
    // The empty list is how parseRequest() learns that a pattern was named; a list from "file" or
    // "files" is never empty.
    if (file.isUndefined() && files.isUndefined())
        return QStringList(); // the pattern's, read by the caller
    // A single "file" becomes a list of one, so both forms pass through the same check for empty
    // names.
    QJsonArray names;
    if (!file.isUndefined()) {
        if (!file.isString())
            return tr("\"file\" is a string");
        names.append(file);
    } else {
        if (!files.isArray())
            return tr("\"files\" is a list of strings");
        names = files.toArray();
        if (names.isEmpty())
            return tr("\"files\" names no file");
    }
    QStringList paths;
    for (const auto &name : std::as_const(names)) {
        if (!name.isString())
            return tr("\"files\" is a list of strings");
        if (name.toString().isEmpty())
            return tr("a file name is empty");
        paths.append(name.toString());
    }
    return paths;
}

// The value of a brightness or gamma, or why it is not one: the ranges are the output levels'.
std::variant<double, QString> level(
    const QJsonObject &object, QString (playback::OutputLevels::*set)(double))
{
    const QJsonValue value = object.value(QLatin1StringView("value"));
    if (value.isUndefined())
        return tr("this command takes a \"value\"");
    if (!value.isDouble())
        return tr("\"value\" is a number");
    // A scratch object, used only for its setter's range check: the setter returns why it refuses
    // a value, so the limits live in one place and the real levels stay untouched here.
    playback::OutputLevels levels;
    if (QString why = (levels.*set)(value.toDouble()); !why.isEmpty())
        return why;
    return value.toDouble();
}

// A request's "fade_ms": none, a length taken, or why not.
std::variant<playback::Fade, QString> fadeOf(const QJsonObject &object, const CommandInfo &info)
{
    const QJsonValue value = object.value(QLatin1StringView("fade_ms"));
    if (value.isUndefined())
        return playback::Fade();
    // Refused rather than ignored, so a client does not take an immediate change for a faded one.
    // This comes before the type check: a command that cannot fade gets this message whatever the
    // value is.
    if (info.fading != Fading::Fades)
        return tr("\"fade_ms\" goes with %1, not with %2").arg(fadingCommands(), info.name);
    if (!value.isDouble())
        return tr("\"fade_ms\" is a number of milliseconds");
    // fadeLength() decides which lengths are taken; its reason is passed on with the member's name
    // in front.
    auto length = playback::fadeLength(value.toDouble());
    if (const QString *why = std::get_if<QString>(&length))
        return tr("\"fade_ms\": %1").arg(*why);
    return playback::Fade(std::get<std::chrono::milliseconds>(length));
}

// The order is that of the bytes in FrameBytes: index 0 is "r", 1 is "g" and 2 is "b". Reading and
// writing both go by index, so reordering this would swap the lamp's channels.
constexpr std::array<QLatin1StringView, pattern::kChannels> kColourMembers {
    QLatin1StringView("r"), QLatin1StringView("g"), QLatin1StringView("b")};

// A colour's "r", "g" and "b", or why they are not one.
std::variant<pattern::FrameBytes, QString> colourOf(const QJsonObject &object)
{
    pattern::FrameBytes colour {};
    for (std::size_t k = 0; k < colour.size(); ++k) {
        const QJsonValue value = object.value(kColourMembers[k]);
        // A missing member is not a number either, so it is refused like a string. The first bad
        // member ends the loop and is the one named in the error.
        const std::optional<std::uint8_t> level
            = value.isDouble() ? colourLevel(value.toDouble()) : std::nullopt;
        if (!level)
            return tr("color takes \"r\", \"g\" and \"b\", whole numbers from 0 to %1: \"%2\" "
                      "is not one")
                .arg(playback::kLargestByte)
                .arg(kColourMembers[k]);
        colour[k] = *level;
    }
    return colour;
}

// The reverse of colourOf(): what is written here reads back as the same bytes.
QJsonObject colourObject(const pattern::FrameBytes &colour)
{
    QJsonObject object;
    for (std::size_t k = 0; k < colour.size(); ++k)
        object.insert(kColourMembers[k], colour[k]);
    return object;
}

// One message is one line. Compact JSON has no line breaks of its own, and a line break inside a
// string is written escaped, so the end mark added here is the only one in the message.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + kLineEnd;
}

// Each enumeration's names, for writing and reading alike.
template<typename Enum>
struct Named
{
    // The tables below pair each value with its word in the protocol. A value without an entry is
    // written as an empty name, which valueOf() then refuses on the other side, so a new
    // enumerator needs its entry.
    Enum value;
    QLatin1StringView name;
};
constexpr std::array kStates {
    Named<Status::State> {Status::State::Playing, QLatin1StringView("playing")},
    Named<Status::State> {Status::State::Paused, QLatin1StringView("paused")},
    Named<Status::State> {Status::State::Stopped, QLatin1StringView("stopped")},
};
constexpr std::array kEvents {
    Named<Event::Kind> {Event::Kind::Status, QLatin1StringView("status")},
    Named<Event::Kind> {Event::Kind::Frame, QLatin1StringView("frame")},
};
constexpr std::array kLinks {
    Named<Status::Link> {Status::Link::Open, QLatin1StringView("open")},
    Named<Status::Link> {Status::Link::Waiting, QLatin1StringView("waiting")},
    Named<Status::Link> {Status::Link::Lost, QLatin1StringView("lost")},
    Named<Status::Link> {Status::Link::Closed, QLatin1StringView("closed")},
};

// The entry is found by value, so the order of a table does not matter. Without an entry the
// result is an empty name, not an error.
template<typename Enum, size_t N>
QLatin1StringView nameOf(const std::array<Named<Enum>, N> &names, Enum value)
{
    const auto found = std::find_if(names.begin(), names.end(),
        [value](const Named<Enum> &candidate) { return candidate.value == value; });
    return found == names.end() ? QLatin1StringView() : found->name;
}

// The reverse of nameOf(). A missing member, another type and an unknown word all give nullopt;
// the match is exact, so "Playing" is not "playing".
template<typename Enum, size_t N>
std::optional<Enum> valueOf(const std::array<Named<Enum>, N> &names, const QJsonValue &name)
{
    if (!name.isString())
        return std::nullopt;
    const QString text = name.toString();
    const auto found = std::find_if(names.begin(), names.end(),
        [&text](const Named<Enum> &candidate) { return candidate.name == text; });
    return found == names.end() ? std::nullopt : std::optional(found->value);
}

// Adds to an object that already holds the "ok" or "event" member, so status members sit beside
// those and not in an object of their own. A member added, renamed or retyped here needs the same
// change in readStatus().
void addStatus(QJsonObject &object, const Status &status)
{
    object.insert(QLatin1StringView("state"), stateName(status.state));
    object.insert(QLatin1StringView("file"), status.file);
    object.insert(QLatin1StringView("item"), status.item);
    object.insert(QLatin1StringView("items"), status.items);
    object.insert(QLatin1StringView("frame"), status.frame);
    object.insert(QLatin1StringView("frames"), status.frames);
    object.insert(QLatin1StringView("loops"), status.loops);
    object.insert(QLatin1StringView("cycle_ms"), status.cycleMs);
    object.insert(QLatin1StringView("brightness"), status.brightness);
    object.insert(QLatin1StringView("gamma"), status.gamma);
    object.insert(QLatin1StringView("lamp_kind"), playback::nameOf(status.lampKind));
    object.insert(QLatin1StringView("device"), status.device);
    object.insert(QLatin1StringView("link"), linkName(status.link));
    // Only while there is one: a client that knows no fades sees what it always saw.
    if (status.fade)
        object.insert(QLatin1StringView("fade"),
            QJsonObject {{QLatin1StringView("target"), status.fade->target},
                {QLatin1StringView("left_ms"), status.fade->leftMs},
                {QLatin1StringView("crossfade"), status.fade->crossfade}});
    if (status.colour)
        object.insert(QLatin1StringView("color"), colourObject(*status.colour));
    // Present only when a live input was asked for its state.
    if (const std::optional<Status::Live> &live = status.live) {
        QJsonObject member;
        member.insert(QLatin1StringView("mode"), live->mode);
        member.insert(QLatin1StringView("sources"), live->sources);
        member.insert(QLatin1StringView("taken"), live->taken);
        QJsonObject dropped;
        for (auto reason = live->dropped.cbegin(); reason != live->dropped.cend(); ++reason)
            dropped.insert(reason.key(), reason.value());
        member.insert(QLatin1StringView("dropped"), dropped);
        // An empty protocol stands for no source at present: the "source" member is then left out,
        // and readStatus() leaves these fields as they were by default.
        if (!live->protocol.isEmpty()) {
            QJsonObject source;
            source.insert(QLatin1StringView("protocol"), live->protocol);
            source.insert(QLatin1StringView("name"), live->name);
            source.insert(QLatin1StringView("id"), live->id);
            source.insert(QLatin1StringView("universe"), live->universe);
            source.insert(QLatin1StringView("priority"), live->priority);
            source.insert(QLatin1StringView("packets_per_second"), live->packetsPerSecond);
            member.insert(QLatin1StringView("source"), source);
        }
        object.insert(QLatin1StringView("live"), member);
    }
}

// Starts each reply and request with the sender's id, by which a client can match the two. An
// undefined id adds no member, so a request without one gets a reply without one.
QJsonObject withId(const QJsonValue &id)
{
    QJsonObject object;
    if (id.isDouble() || id.isString())
        object.insert(QLatin1StringView("id"), id);
    return object;
}

// The message for a member of a reply or event that is not as the player sends it.
QString wrong(QLatin1StringView member)
{
    return tr("the answer's \"%1\" is not as lamp-play sends it").arg(member);
}

// A count or a frame number: a whole number, none below 0.
std::optional<qint64> count(const QJsonValue &value)
{
    // toInteger() falls back to 0 when the number is not exactly a whole one, so 1.5 is compared
    // with 0 and refused, while 3.0 gives 3. The negated comparison turns away NaN together with
    // numbers below 0.
    if (!value.isDouble() || !(value.toDouble() >= 0)
        || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

// The status members of an ok reply or a status event; empty when every one is of its type,
// otherwise why not.
QString readStatus(const QJsonObject &object, Status &status)
{
    // Fills status as it goes, so after an error it is partly written; the callers then return the
    // reason and drop it. "state", "link", the texts, the counts and the levels are required;
    // "lamp_kind", "fade", "color" and "live" may be absent.
    const QLatin1StringView stateMember("state");
    const auto state = valueOf(kStates, object.value(stateMember));
    if (!state)
        return wrong(stateMember);
    status.state = *state;
    // Each member is paired with the field it fills, so the loop gives every one the same type
    // check and names the one that fails.
    for (const auto &[member, text] : {std::pair {QLatin1StringView("file"), &status.file},
             std::pair {QLatin1StringView("device"), &status.device}}) {
        const QJsonValue value = object.value(member);
        if (!value.isString())
            return wrong(member);
        *text = value.toString();
    }
    // These all go through count(), so a negative or fractional number makes the whole status
    // unreadable.
    for (const auto &[member, number] : {std::pair {QLatin1StringView("item"), &status.item},
             std::pair {QLatin1StringView("items"), &status.items},
             std::pair {QLatin1StringView("frame"), &status.frame},
             std::pair {QLatin1StringView("frames"), &status.frames},
             std::pair {QLatin1StringView("loops"), &status.loops},
             std::pair {QLatin1StringView("cycle_ms"), &status.cycleMs}}) {
        const auto value = count(object.value(member));
        if (!value)
            return wrong(member);
        *number = *value;
    }
    for (const auto &[member, level] :
        {std::pair {QLatin1StringView("brightness"), &status.brightness},
            std::pair {QLatin1StringView("gamma"), &status.gamma}}) {
        const QJsonValue value = object.value(member);
        if (!value.isDouble())
            return wrong(member);
        *level = value.toDouble();
    }
    const QLatin1StringView kindMember("lamp_kind");
    // Absent is allowed and keeps the default kind; a word that names no kind is still an error.
    if (const QJsonValue kind = object.value(kindMember); !kind.isUndefined()) {
        const std::optional<playback::LampKind> named
            = kind.isString() ? playback::lampKindNamed(kind.toString()) : std::nullopt;
        if (!named)
            return wrong(kindMember);
        status.lampKind = *named;
    }
    const QLatin1StringView linkMember("link");
    const auto link = valueOf(kLinks, object.value(linkMember));
    if (!link)
        return wrong(linkMember);
    status.link = *link;
    // A player that does not tell them has neither: it knows no fades or colours.
    const QLatin1StringView fadeMember("fade");
    if (const QJsonValue fade = object.value(fadeMember); !fade.isUndefined()) {
        // toObject() gives an empty object for any other type, so the lookups below are harmless;
        // isObject() is tested with them before anything is used.
        const QJsonObject members = fade.toObject();
        const QJsonValue target = members.value(QLatin1StringView("target"));
        const auto left = count(members.value(QLatin1StringView("left_ms")));
        const QJsonValue crossfade = members.value(QLatin1StringView("crossfade"));
        if (!fade.isObject() || !target.isDouble() || !left || !crossfade.isBool())
            return wrong(fadeMember);
        status.fade = Status::Fade {target.toDouble(), *left, crossfade.toBool()};
    }
    const QLatin1StringView colourMember("color");
    if (const QJsonValue colour = object.value(colourMember); !colour.isUndefined()) {
        if (!colour.isObject())
            return wrong(colourMember);
        // The same reader as for a colour request, so the range is the same. Its message speaks of
        // a request, so only the member's name is reported here.
        auto read = colourOf(colour.toObject());
        if (!std::holds_alternative<pattern::FrameBytes>(read))
            return wrong(colourMember);
        status.colour = std::get<pattern::FrameBytes>(read);
    }
    const QLatin1StringView liveMember("live");
    if (const QJsonValue live = object.value(liveMember); !live.isUndefined()) {
        if (!live.isObject())
            return wrong(liveMember);
        const QJsonObject member = live.toObject();
        // Read into a local first: status.live is set only once every part has passed.
        Status::Live read;
        const QJsonValue mode = member.value(QLatin1StringView("mode"));
        const auto sources = count(member.value(QLatin1StringView("sources")));
        if (!mode.isString() || !sources)
            return wrong(liveMember);
        read.mode = mode.toString();
        read.sources = *sources;
        const auto taken = count(member.value(QLatin1StringView("taken")));
        const QJsonValue dropped = member.value(QLatin1StringView("dropped"));
        if (!taken || !dropped.isObject())
            return wrong(liveMember);
        read.taken = *taken;
        const QJsonObject reasons = dropped.toObject();
        // Any key is taken as a reason, so a reason this program does not know still reaches the
        // status; only its number is checked.
        for (auto reason = reasons.begin(); reason != reasons.end(); ++reason) {
            const auto number = count(reason.value());
            if (!number)
                return wrong(liveMember);
            read.dropped.insert(reason.key(), *number);
        }
        // No "source" is normal and leaves the protocol empty, the same sign addStatus() uses when
        // writing.
        if (const QJsonValue source = member.value(QLatin1StringView("source"));
            !source.isUndefined()) {
            // A "source" that is not an object becomes an empty one, and the missing "protocol"
            // below then refuses it.
            const QJsonObject fields = source.toObject();
            for (const auto &[name, text] :
                {std::pair {QLatin1StringView("protocol"), &read.protocol},
                    std::pair {QLatin1StringView("name"), &read.name},
                    std::pair {QLatin1StringView("id"), &read.id}}) {
                const QJsonValue value = fields.value(name);
                if (!value.isString())
                    return wrong(liveMember);
                *text = value.toString();
            }
            for (const auto &[name, number] :
                {std::pair {QLatin1StringView("universe"), &read.universe},
                    std::pair {QLatin1StringView("priority"), &read.priority},
                    std::pair {QLatin1StringView("packets_per_second"), &read.packetsPerSecond}}) {
                const auto value = count(fields.value(name));
                if (!value)
                    return wrong(liveMember);
                *number = *value;
            }
        }
        status.live = read;
    }
    return {};
}

} // namespace

// Checks go from the outside in: JSON, object, id, command, fade, then the command's own
// arguments. The first failure is the one reported, and a member that the command does not use is
// not looked at, apart from "fade_ms".
std::variant<Request, Refusal> parseRequest(QByteArrayView text)
{
    QJsonParseError parsed {};
    // Wraps the caller's bytes without copying them, so the view must stay valid during the call.
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parsed);
    // No id can be known before there is an object, so these refusals carry an undefined one and
    // the error goes out without "id".
    if (parsed.error != QJsonParseError::NoError)
        return Refusal {QJsonValue::Undefined,
            tr("not JSON: %1 at byte %2").arg(parsed.errorString()).arg(parsed.offset)};
    if (!document.isObject())
        return Refusal {QJsonValue::Undefined, tr("a request is a JSON object")};
    const QJsonObject object = document.object();

    Request request;
    // Read before everything else, so that each later refusal can carry it back.
    request.id = object.value(QLatin1StringView("id"));
    // null, a list or a boolean is refused. The refusal does not return the bad id, since a
    // reply's id is only ever a number or a string.
    if (!request.id.isUndefined() && !request.id.isDouble() && !request.id.isString())
        return Refusal {QJsonValue::Undefined, tr("\"id\" is a number or a string")};
    const auto refuse = [&request](const QString &why) { return Refusal {request.id, why}; };

    const QJsonValue command = object.value(QLatin1StringView("command"));
    if (command.isUndefined())
        return refuse(tr("a request names its \"command\""));
    if (!command.isString())
        return refuse(tr("\"command\" is a string"));
    const QString name = command.toString();
    // Names match exactly, capitals included.
    const auto known = std::find_if(kCommands.begin(), kCommands.end(),
        [&name](const CommandInfo &candidate) { return candidate.name == name; });
    if (known == kCommands.end())
        return refuse(tr("unknown command %1").arg(quoted(name)));
    request.command = known->command;
    // Needs the command's table entry, which says whether it fades, so it follows the lookup.
    auto fade = fadeOf(object, *known);
    if (const QString *why = std::get_if<QString>(&fade))
        return refuse(*why);
    request.fade = std::get<playback::Fade>(fade);

    // The kind of arguments comes from kCommands, so a new command of an existing kind needs no
    // case here.
    switch (known->arguments) {
    case Arguments::Files: {
        auto files = playFiles(object);
        if (QString *why = std::get_if<QString>(&files))
            return refuse(*why);
        request.files = std::get<QStringList>(std::move(files));
        // Empty only when "pattern" was given, as playFiles() refuses an empty list. The files
        // stay empty, and the name alone tells the player what to look up.
        if (request.files.isEmpty()) {
            // A name, which the player looks up in its own folder: nothing is handed over.
            const QJsonValue pattern = object.value(QLatin1StringView("pattern"));
            // playFiles() only saw that the member is there; its type and content are checked
            // here.
            if (!pattern.isString() || pattern.toString().isEmpty())
                return refuse(tr("\"pattern\" is a pattern's name"));
            if (object.contains(QLatin1StringView("opened")))
                return refuse(tr("\"opened\" goes with \"file\" or \"files\""));
            request.pattern = pattern.toString();
            break;
        }
        const QJsonValue opened = object.value(QLatin1StringView("opened"));
        if (!opened.isUndefined() && !opened.isBool())
            return refuse(tr("\"opened\" is true or false"));
        request.opened = opened.toBool(false);
        // The limit is for files handed over open; a play that names paths only may list more of
        // them.
        if (request.opened && request.files.size() > kMostOpenFiles)
            return refuse(tr("a play hands over at most %1 open files").arg(kMostOpenFiles));
        break;
    }
    case Arguments::Level: {
        // Both commands share this case, so the setter picks the range: brightness by its own, the
        // other by gamma's.
        const auto value = level(object,
            request.command == Command::Brightness ? &playback::OutputLevels::setBrightness
                                                   : &playback::OutputLevels::setGamma);
        if (const QString *why = std::get_if<QString>(&value))
            return refuse(*why);
        request.value = std::get<double>(value);
        break;
    }
    case Arguments::Frames: {
        const QJsonValue frames = object.value(QLatin1StringView("frames"));
        if (!frames.isUndefined() && !frames.isBool())
            return refuse(tr("\"frames\" is true or false"));
        // Left out means false: frames are sent only to a client that asks for them.
        request.frames = frames.toBool(false);
        break;
    }
    case Arguments::Colour: {
        auto colour = colourOf(object);
        if (const QString *why = std::get_if<QString>(&colour))
            return refuse(*why);
        request.colour = std::get<pattern::FrameBytes>(colour);
        break;
    }
    case Arguments::None:
        break;
    }
    return request;
}

// The "ok" member tells decodeReply() what follows: the status members when true, "error" when
// false.
QByteArray okReply(const QJsonValue &id, const Status &status)
{
    QJsonObject object = withId(id);
    object.insert(QLatin1StringView("ok"), true);
    addStatus(object, status);
    return line(object);
}

QByteArray patternsReply(const QJsonValue &id, const Status &status, const QStringList &names)
{
    QJsonObject object = withId(id);
    object.insert(QLatin1StringView("ok"), true);
    addStatus(object, status);
    // A reply is one line no longer than a client takes: a folder of more names than fit is
    // shown in part, and says so.
    QStringList shown = names;
    // Each round replaces "patterns" with the first half of the names: 100, then 50, 25, 12, 6, 3,
    // 1 and none. The measured line includes its end. It stops at the latest with an empty list,
    // so the loop always ends, even if the rest of the line is too long by itself.
    for (;;) {
        object.insert(QLatin1StringView("patterns"), QJsonArray::fromStringList(shown));
        QByteArray text = line(object);
        if (text.size() <= kLongestLine || shown.isEmpty())
            return text;
        shown.resize(shown.size() / 2);
        // Set from the first halving on, and part of the next line measured, so the mark itself
        // cannot push a reply over the limit.
        object.insert(QLatin1StringView("truncated"), true);
    }
}

// Carries no status: a client that wants the state after a refusal has to ask for it.
QByteArray errorReply(const QJsonValue &id, const QString &error)
{
    QJsonObject object = withId(id);
    object.insert(QLatin1StringView("ok"), false);
    object.insert(QLatin1StringView("error"), error);
    return line(object);
}

// Has "event" where a reply has "ok", so a client can tell the two apart on one connection.
QByteArray statusEvent(const Status &status)
{
    QJsonObject object {{QLatin1StringView("event"), nameOf(kEvents, Event::Kind::Status)}};
    addStatus(object, status);
    return line(object);
}

// The bytes go out as a list of numbers in channel order; decodeEvent() takes the list only at
// exactly that length.
QByteArray frameEvent(qint64 frame, const pattern::FrameBytes &output)
{
    QJsonArray bytes;
    for (const std::uint8_t byte : output)
        bytes.append(int(byte));
    return line({{QLatin1StringView("event"), nameOf(kEvents, Event::Kind::Frame)},
        {QLatin1StringView("frame"), frame}, {QLatin1StringView("output"), bytes}});
}

// Returns a reference into the table, valid for as long as the program runs. A command without an
// entry would make this read past the table's end.
const CommandInfo &commandInfo(Command command)
{
    // Every command has its entry: the table is made with the enumeration.
    return *std::find_if(kCommands.begin(), kCommands.end(),
        [command](const CommandInfo &info) { return info.command == command; });
}

QString commandHelp(const CommandInfo &info)
{
    // Only the level and colour commands have a range to put in for %1 and %2; other help is
    // returned as translated.
    QString help = QCoreApplication::translate("ControlProtocol", info.help);
    if (info.arguments != Arguments::Level && info.arguments != Arguments::Colour)
        return help;
    return help.arg(info.lowest).arg(info.highest);
}

QString fadingCommands()
{
    // Built from the table, so the error text follows when a command gains or loses its fade.
    // Three names a, b and c give "a, b and c".
    QStringList names;
    for (const CommandInfo &info : kCommands)
        if (info.fading == Fading::Fades)
            names << info.name;
    // takeLast() needs a list that is not empty, and the sentence needs a name on both sides of
    // "and": at least two commands in the table must fade.
    const QString last = names.takeLast();
    return tr("%1 and %2").arg(names.join(QStringLiteral(", ")), last);
}

std::optional<std::uint8_t> colourLevel(double value)
{
    // 255 is taken; 256, -1 and 12.5 are not. The range test is written as a negation so that NaN
    // fails it too, and it comes before the cast, which is only defined for values that fit.
    if (!(value >= 0 && value <= playback::kLargestByte) || value != std::floor(value))
        return std::nullopt;
    return std::uint8_t(value);
}

// Writes what parseRequest() reads, but checks nothing: an out-of-range value is sent as it is and
// refused by the player.
QByteArray requestLine(const Request &request)
{
    QJsonObject object = withId(request.id);
    object.insert(QLatin1StringView("command"), commandInfo(request.command).name);
    switch (commandInfo(request.command).arguments) {
    case Arguments::Files:
        // A pattern name wins over any files, since the player refuses a play that gives both. One
        // file is sent as "file", any other number as "files".
        if (!request.pattern.isEmpty())
            object.insert(QLatin1StringView("pattern"), request.pattern);
        else if (request.files.size() == 1)
            object.insert(QLatin1StringView("file"), request.files.constFirst());
        else
            object.insert(QLatin1StringView("files"), QJsonArray::fromStringList(request.files));
        // Left out when false, which the reader takes as false.
        if (request.opened)
            object.insert(QLatin1StringView("opened"), true);
        break;
    case Arguments::Level:
        object.insert(QLatin1StringView("value"), request.value);
        break;
    case Arguments::Frames:
        object.insert(QLatin1StringView("frames"), request.frames);
        break;
    case Arguments::Colour: {
        // The colour's members go directly into the request, where parseRequest() looks for them;
        // in a status the same three sit inside "color".
        const QJsonObject colour = colourObject(request.colour);
        for (auto member = colour.begin(); member != colour.end(); ++member)
            object.insert(member.key(), member.value());
        break;
    }
    case Arguments::None:
        break;
    }
    // Sent for any command that has a fade set; the player refuses it for one that does not fade.
    if (request.fade)
        object.insert(QLatin1StringView("fade_ms"), qint64(request.fade->count()));
    return line(object);
}

// The word used in the JSON, untranslated, for code outside this namespace's private tables.
QLatin1StringView stateName(Status::State state)
{
    return nameOf(kStates, state);
}

QLatin1StringView linkName(Status::Link link)
{
    return nameOf(kLinks, link);
}

// Returns the reply, or the reason it cannot be read. A refusal from the player is not such a
// reason: it comes back as a Reply with ok false and its error text.
std::variant<Reply, QString> decodeReply(const QJsonObject &object)
{
    Reply reply;
    reply.id = object.value(QLatin1StringView("id"));
    // A missing id is accepted, as the player sends none when the request had none or could not be
    // read.
    if (!reply.id.isUndefined() && !reply.id.isDouble() && !reply.id.isString())
        return wrong(QLatin1StringView("id"));
    const QJsonValue ok = object.value(QLatin1StringView("ok"));
    if (!ok.isBool())
        return wrong(QLatin1StringView("ok"));
    reply.ok = ok.toBool();
    if (reply.ok) {
        if (QString why = readStatus(object, reply.status); !why.isEmpty())
            return why;
        const QLatin1StringView patternsMember("patterns");
        // Only the reply to a patterns command has this member; without it the list stays empty.
        // "truncated" is not read, so a shortened list looks like a whole one to the caller.
        if (const QJsonValue names = object.value(patternsMember); !names.isUndefined()) {
            if (!names.isArray())
                return wrong(patternsMember);
            const QJsonArray list = names.toArray();
            for (const QJsonValue name : list) {
                if (!name.isString())
                    return wrong(patternsMember);
                reply.patterns.append(name.toString());
            }
        }
        return reply;
    }
    // A failed reply must say why; its status keeps the default values and means nothing.
    const QJsonValue error = object.value(QLatin1StringView("error"));
    if (!error.isString())
        return wrong(QLatin1StringView("error"));
    reply.error = error.toString();
    return reply;
}

// The kind decides which members are read: a frame event fills frame and output, a status event
// fills status, and the rest keep their defaults.
std::variant<Event, QString> decodeEvent(const QJsonObject &object)
{
    Event event;
    const auto kind = valueOf(kEvents, object.value(QLatin1StringView("event")));
    if (!kind)
        return wrong(QLatin1StringView("event"));
    event.kind = *kind;
    if (event.kind == Event::Kind::Frame) {
        const auto frame = count(object.value(QLatin1StringView("frame")));
        if (!frame)
            return wrong(QLatin1StringView("frame"));
        event.frame = *frame;
        const QLatin1StringView outputMember("output");
        // An event without "output" is accepted and leaves event.output unset, so the caller must
        // test it before use.
        if (const QJsonValue output = object.value(outputMember); !output.isUndefined()) {
            const QJsonArray bytes = output.toArray();
            if (!output.isArray() || bytes.size() != pattern::kChannels)
                return wrong(outputMember);
            pattern::FrameBytes read {};
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                const auto byte = count(bytes.at(i));
                // Checked before the cast, which would otherwise wrap: 256 would become 0 and show
                // a dark channel.
                if (!byte || *byte > std::numeric_limits<std::uint8_t>::max())
                    return wrong(outputMember);
                read[size_t(i)] = std::uint8_t(*byte);
            }
            event.output = read;
        }
        return event;
    }
    // Same members and checks as in an ok reply.
    if (QString why = readStatus(object, event.status); !why.isEmpty())
        return why;
    return event;
}

} // namespace control
