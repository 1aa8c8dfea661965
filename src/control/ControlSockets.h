// SPDX-License-Identifier: MIT
// Where the box's players listen: the sockets lamp-ctl tries when none is named, and every
// lamp's socket, as the units make them. lamp-ctl and lamp-web find the players alike.
#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace control {

// Where the box's units keep their runtime folders, each with its lamp's socket: /run, or
// $LAMP_CONTROL_DIR for a layout of one's own.
QString runtimeFolder();
// The socket of the plain unit (no name) or of the unit lamp-play@name.
QString unitSocket(const QString &name = {});
// The sockets to try, in order, when none is named: $LAMP_CONTROL, then
// $XDG_RUNTIME_DIR/lamp-play.sock, then the plain unit's.
QStringList usualSockets();
// Every lamp of the box whose socket is there now: the plain unit's as "lamp-play", each
// instance's by its name.
std::map<QString, QString> everyLamp();

} // namespace control
