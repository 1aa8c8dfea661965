// SPDX-License-Identifier: MIT
// The control socket as a remote of the player, for any program that plays through one: the
// server's requests as calls on the player, and the player's changes and frames as the
// server's events.
#pragma once

#include "control/ControlServer.h"
#include "player/PatternFolder.h"
#include "player/Player.h"

#include <QObject>

class ControlBridge final : public QObject
{
    Q_OBJECT

public:
    // `patterns` is the folder whose patterns play takes by name (none: no names are taken).
    explicit ControlBridge(Player &player, PatternFolder patterns = {}, QObject *parent = nullptr);

    // Empty when listening at path, else why not (see ControlServer::listen).
    QString listen(const QString &path, const QString &group);

private:
    void handle(const control::Request &request, const ControlServer::Reply &reply);
    control::Status status();

    Player &player;
    PatternFolder patterns;
    ControlServer server;
};
