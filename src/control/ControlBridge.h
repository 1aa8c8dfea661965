// SPDX-License-Identifier: MIT
// The control socket as a remote of the player, for any program that plays through one: the
// server's requests as calls on the player, and the player's changes and frames as the
// server's events.
#pragma once

#include "control/ControlServer.h"
#include "player/PatternFolder.h"
#include "player/Player.h"

#include <QObject>

#include <functional>

class ControlBridge final : public QObject
{
    Q_OBJECT

public:
    // `patterns` is the folder whose patterns play takes by name (none: no names are taken).
    explicit ControlBridge(Player &player, PatternFolder patterns = {}, QObject *parent = nullptr);

    // Empty when listening at path, else why not (see ControlServer::listen).
    QString listen(const QString &path, const QString &group);
    // What the lighting network does to the lamp, asked for each status; the status of a player
    // with no such input has none. liveChanged() tells the subscribers when it changes.
    using LiveStatus = std::function<control::Status::Live()>;
    void setLive(LiveStatus live) { liveStatus = std::move(live); }
    void liveChanged();

private:
    void handle(const control::Request &request, const ControlServer::Reply &reply);
    control::Status status();

    Player &player;
    PatternFolder patterns;
    ControlServer server;
    LiveStatus liveStatus;
};
