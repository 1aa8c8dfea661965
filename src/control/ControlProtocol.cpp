// SPDX-License-Identifier: MIT
#include "control/ControlProtocol.h"

#include "playback/OutputLevels.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <utility>

namespace control {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ControlProtocol", text);
}

// A name the client sent is quoted back in an error no longer than this, so that a refusal
// never grows with what was sent.
constexpr qsizetype kQuotedLength = 40;

struct Name
{
    QLatin1StringView text;
    Command command;
};
constexpr std::array kCommands {
    Name {QLatin1StringView("status"), Command::Status},
    Name {QLatin1StringView("play"), Command::Play},
    Name {QLatin1StringView("pause"), Command::Pause},
    Name {QLatin1StringView("resume"), Command::Resume},
    Name {QLatin1StringView("toggle"), Command::Toggle},
    Name {QLatin1StringView("stop"), Command::Stop},
    Name {QLatin1StringView("next"), Command::Next},
    Name {QLatin1StringView("previous"), Command::Previous},
    Name {QLatin1StringView("brightness"), Command::Brightness},
    Name {QLatin1StringView("gamma"), Command::Gamma},
    Name {QLatin1StringView("subscribe"), Command::Subscribe},
};

QString quoted(const QString &text)
{
    return '"' + (text.size() > kQuotedLength ? text.left(kQuotedLength) + "..." : text) + '"';
}

// The files of a play, or why there are none.
std::variant<QStringList, QString> playFiles(const QJsonObject &object)
{
    const QJsonValue file = object.value(QLatin1StringView("file"));
    const QJsonValue files = object.value(QLatin1StringView("files"));
    if (file.isUndefined() == files.isUndefined())
        return file.isUndefined() ? tr("play takes \"file\" or \"files\"")
                                  : tr("play takes \"file\" or \"files\", not both");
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
    for (const QJsonValue &name : std::as_const(names)) {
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
    playback::OutputLevels levels;
    if (QString why = (levels.*set)(value.toDouble()); !why.isEmpty())
        return why;
    return value.toDouble();
}

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + kLineEnd;
}

QLatin1StringView stateName(Status::State state)
{
    switch (state) {
    case Status::State::Playing:
        return QLatin1StringView("playing");
    case Status::State::Paused:
        return QLatin1StringView("paused");
    case Status::State::Stopped:
        break;
    }
    return QLatin1StringView("stopped");
}

QLatin1StringView linkName(Status::Link link)
{
    switch (link) {
    case Status::Link::Open:
        return QLatin1StringView("open");
    case Status::Link::Waiting:
        return QLatin1StringView("waiting");
    case Status::Link::Lost:
        return QLatin1StringView("lost");
    case Status::Link::Closed:
        break;
    }
    return QLatin1StringView("closed");
}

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
    object.insert(QLatin1StringView("device"), status.device);
    object.insert(QLatin1StringView("link"), linkName(status.link));
}

QJsonObject withId(const QJsonValue &id)
{
    QJsonObject object;
    if (id.isDouble() || id.isString())
        object.insert(QLatin1StringView("id"), id);
    return object;
}

} // namespace

std::variant<Request, Refusal> parseRequest(QByteArrayView text)
{
    QJsonParseError parsed {};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parsed);
    if (parsed.error != QJsonParseError::NoError)
        return Refusal {QJsonValue::Undefined,
            tr("not JSON: %1 at byte %2").arg(parsed.errorString()).arg(parsed.offset)};
    if (!document.isObject())
        return Refusal {QJsonValue::Undefined, tr("a request is a JSON object")};
    const QJsonObject object = document.object();

    Request request;
    request.id = object.value(QLatin1StringView("id"));
    if (!request.id.isUndefined() && !request.id.isDouble() && !request.id.isString())
        return Refusal {QJsonValue::Undefined, tr("\"id\" is a number or a string")};
    const auto refuse = [&request](const QString &why) { return Refusal {request.id, why}; };

    const QJsonValue command = object.value(QLatin1StringView("command"));
    if (command.isUndefined())
        return refuse(tr("a request names its \"command\""));
    if (!command.isString())
        return refuse(tr("\"command\" is a string"));
    const QString name = command.toString();
    const auto known = std::find_if(kCommands.begin(), kCommands.end(),
        [&name](const Name &candidate) { return candidate.text == name; });
    if (known == kCommands.end())
        return refuse(tr("unknown command %1").arg(quoted(name)));
    request.command = known->command;

    switch (request.command) {
    case Command::Play: {
        auto files = playFiles(object);
        if (QString *why = std::get_if<QString>(&files))
            return refuse(*why);
        request.files = std::get<QStringList>(std::move(files));
        const QJsonValue opened = object.value(QLatin1StringView("opened"));
        if (!opened.isUndefined() && !opened.isBool())
            return refuse(tr("\"opened\" is true or false"));
        request.opened = opened.toBool(false);
        if (request.opened && request.files.size() > kMostOpenFiles)
            return refuse(tr("a play hands over at most %1 open files").arg(kMostOpenFiles));
        break;
    }
    case Command::Brightness:
    case Command::Gamma: {
        const auto value = level(object,
            request.command == Command::Brightness ? &playback::OutputLevels::setBrightness
                                                   : &playback::OutputLevels::setGamma);
        if (const QString *why = std::get_if<QString>(&value))
            return refuse(*why);
        request.value = std::get<double>(value);
        break;
    }
    case Command::Subscribe: {
        const QJsonValue frames = object.value(QLatin1StringView("frames"));
        if (!frames.isUndefined() && !frames.isBool())
            return refuse(tr("\"frames\" is true or false"));
        request.frames = frames.toBool(false);
        break;
    }
    case Command::Status:
    case Command::Pause:
    case Command::Resume:
    case Command::Toggle:
    case Command::Stop:
    case Command::Next:
    case Command::Previous:
        break;
    }
    return request;
}

QByteArray okReply(const QJsonValue &id, const Status &status)
{
    QJsonObject object = withId(id);
    object.insert(QLatin1StringView("ok"), true);
    addStatus(object, status);
    return line(object);
}

QByteArray errorReply(const QJsonValue &id, const QString &error)
{
    QJsonObject object = withId(id);
    object.insert(QLatin1StringView("ok"), false);
    object.insert(QLatin1StringView("error"), error);
    return line(object);
}

QByteArray statusEvent(const Status &status)
{
    QJsonObject object {{QLatin1StringView("event"), QLatin1StringView("status")}};
    addStatus(object, status);
    return line(object);
}

QByteArray frameEvent(qint64 frame)
{
    return line({{QLatin1StringView("event"), QLatin1StringView("frame")},
        {QLatin1StringView("frame"), frame}});
}

} // namespace control
