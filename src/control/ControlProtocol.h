// SPDX-License-Identifier: MIT
// lamp-play's control protocol: one JSON object a line each way. A line is parsed into a typed
// request or refused with the reason, and replies and events are encoded here, so that the
// server and every test read and write the same lines.
#pragma once

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>
#include <vector>

namespace control {

// The line ends every request, reply and event.
constexpr char kLineEnd = '\n';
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
    Subscribe,
};

struct Request
{
    Command command = Command::Status;
    QJsonValue id {QJsonValue::Undefined}; // a number or a string as given; undefined: none
    QStringList files; // play: at least one, none of them empty
    // play with "opened": true: each file comes open, its descriptor with the line, in order; the
    // names are only what the status shows. The server puts the open files here.
    bool opened = false;
    std::vector<std::shared_ptr<const platform::OpenFile>> openFiles;
    double value = 0; // brightness (percent) and gamma, within the output levels' ranges
    bool frames = false; // subscribe: frame events too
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
    QString device;
    Link link = Link::Closed;
};

// Each of these is one whole line, line end included. A reply carries the id only when it is
// a number or a string.
QByteArray okReply(const QJsonValue &id, const Status &status);
QByteArray errorReply(const QJsonValue &id, const QString &error);
QByteArray statusEvent(const Status &status);
QByteArray frameEvent(qint64 frame);

} // namespace control
