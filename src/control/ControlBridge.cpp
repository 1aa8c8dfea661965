// SPDX-License-Identifier: MIT
#include "control/ControlBridge.h"

#include <QPointer>

#include <chrono>
#include <utility>

// Turns requests from the control socket into calls on the player, and the player's changes into
// events for subscribers. The server passes each request to handle(), which answers through the
// reply it is given, either before returning or later from a callback the player keeps. Status
// replies and status events are built by the same status(), so a client reads one form in both.
// The connections made here use the bridge as context object, so Qt drops them when the bridge
// goes.
ControlBridge::ControlBridge(Player &player, PatternFolder patterns, QObject *parent)
    : QObject(parent)
    , player(player)
    , patterns(std::move(patterns))
    , server([this](const control::Request &request,
                 const ControlServer::Reply &reply) { handle(request, reply); },
          this)
{
    connect(&server, &ControlServer::notice, this,
        [&player](const QString &notice) { player.say(notice); });
    // No event is made while nobody listens.
    connect(&player, &Player::statusChanged, this, [this] {
        // status() also calls the live callback when one is set, so the test spares that work as
        // well as the message.
        if (server.hasSubscribers())
            server.sendStatus(control::statusEvent(status()));
    });
    // Lamp bytes come from the session's link at the moment of the signal; a link with no frame
    // yet gives three zero bytes rather than no event.
    connect(&player, &Player::frameShown, this, [this, &player](qsizetype n) {
        server.showFrame(n, player.lampSession().link().frame().value_or(pattern::FrameBytes {}));
    });
}

void ControlBridge::liveChanged()
{
    // The player emits nothing when only the live input changes, so whoever owns that input calls
    // this to have the event sent.
    if (server.hasSubscribers())
        server.sendStatus(control::statusEvent(status()));
}

QString ControlBridge::listen(const QString &path, const QString &group)
{
    return server.listen(path, group);
}

void ControlBridge::handle(const control::Request &request, const ControlServer::Reply &reply)
{
    // A copy, because the callbacks handed to the player below may run after the request is gone.
    const QJsonValue id = request.id;
    // Holds the reply and the id by reference, so it may only be called before handle() returns;
    // answers given later capture their own copies. An empty reason means success.
    const auto done = [this, &reply, &id](const QString &why) {
        reply(why.isEmpty() ? control::okReply(id, status()) : control::errorReply(id, why));
    };
    // A case that breaks is answered with the new status after the switch; a case that returns has
    // answered or left the answer to a callback. Doing both would answer one request twice.
    switch (request.command) {
    case control::Command::Patterns:
        // Read anew each time: files come and go in the folder while the player plays.
        reply(control::patternsReply(id, status(), patterns.patterns({}).keys()));
        return;
    case control::Command::Play: {
        QStringList files = request.files;
        if (!request.pattern.isEmpty()) {
            // A name is turned into a path before the player is touched, so an unknown name leaves
            // what is playing as it is.
            const PatternFolder::Pick pick = patterns.file(request.pattern);
            if (pick.path.isEmpty()) {
                done(pick.problem);
                return;
            }
            files = QStringList {pick.path};
        }
        // Answered once the file is read; the bridge may be gone by then, at the end.
        player.playFiles(
            files,
            [to = QPointer(this), reply, id](const QString &why) {
                if (to)
                    reply(why.isEmpty() ? control::okReply(id, to->status())
                                        : control::errorReply(id, why));
            },
            request.openFiles, request.fade);
        return;
    }
    case control::Command::Pause:
        player.pause();
        break;
    case control::Command::Resume:
        player.resume(request.fade);
        break;
    case control::Command::Toggle:
        player.toggle();
        break;
    case control::Command::Stop:
        player.stopLamps(request.fade);
        break;
    case control::Command::Next:
    case control::Command::Previous: {
        // Answered once the item stepped to plays, so that the reply says which it is.
        Player::Answer answer = [to = QPointer(this), reply, id](const QString &why) {
            if (to)
                reply(why.isEmpty() ? control::okReply(id, to->status())
                                    : control::errorReply(id, why));
        };
        // A non-empty return is a refusal, answered at once. The callback took copies of reply and
        // id, so moving it away leaves done() usable.
        const QString refused = request.command == control::Command::Next
            ? player.next(std::move(answer), request.fade)
            : player.previous(std::move(answer), request.fade);
        if (!refused.isEmpty())
            done(refused);
        return;
    }
    case control::Command::Brightness:
        done(player.setBrightness(request.value, request.fade));
        return;
    case control::Command::Colour:
        player.showColour(request.colour, request.fade);
        break;
    case control::Command::Gamma:
        done(player.setGamma(request.value));
        return;
    // Nothing to do on the player: the status in the ok reply is the answer.
    case control::Command::Status:
    case control::Command::Subscribe:
        break;
    }
    done({});
}

control::Status ControlBridge::status()
{
    // One snapshot serves the whole status, so its members belong to the same moment; session
    // refers into it.
    const Player::Status now = player.status();
    const LampSession::Status &session = now.session;
    control::Status status;
    switch (session.state) {
    case LampSession::PlayState::Playing:
        status.state = control::Status::State::Playing;
        break;
    case LampSession::PlayState::Paused:
        status.state = control::Status::State::Paused;
        break;
    case LampSession::PlayState::Stopped:
        status.state = control::Status::State::Stopped;
        break;
    }
    switch (session.link) {
    case LampLink::State::Open:
        status.link = control::Status::Link::Open;
        break;
    case LampLink::State::Missing:
        status.link = control::Status::Link::Waiting;
        break;
    case LampLink::State::Lost:
        status.link = control::Status::Link::Lost;
        break;
    case LampLink::State::Closed:
        status.link = control::Status::Link::Closed;
        break;
    }
    status.file = now.file;
    status.item = now.item;
    status.items = now.items;
    status.frame = session.frame;
    status.frames = session.frames;
    status.loops = session.loops;
    status.cycleMs = std::chrono::milliseconds(session.cycleLength).count();
    status.brightness = session.brightness;
    status.gamma = session.gamma;
    status.lampKind = session.lampKind;
    status.device = session.device;
    // Left unset when no fade runs, which keeps the member out of the JSON.
    if (session.fading)
        status.fade = control::Status::Fade {session.fading->target,
            qint64(session.fading->left.count()), session.fading->crossfade};
    status.colour = session.colour;
    // Calling an empty std::function throws, so a bridge without setLive() must skip this.
    if (liveStatus)
        status.live = liveStatus();
    return status;
}
