// SPDX-License-Identifier: MIT
// Who else has a serial device: the lock files serial programs leave by its name, and the lock
// the player takes on the device itself, which holds whatever name the device is opened by.
#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace platform {

struct LockHolder
{
    qint64 pid = 0;
    QString program; // the name it runs by, "another program" when it cannot be seen
    QString lockFile; // the lock file that names it; empty for a lock on the device itself
};

// The lock file Qt Serial Port takes when it opens `device`: "LCK..", then the path without
// "/dev/" and with '/' as '_', in the first of Qt's folders that can be read and that holds the
// file or can be written. Empty when no folder serves.
QString serialLockFile(const QString &device);

// The running process that the lock file names, whichever form it is in: Qt's (number, program,
// host on lines of their own), the one line of a ten-column number that older serial programs
// write, or the number as four binary bytes. Empty when there is no such file or its process
// has ended (a lock of Qt's form whose number now runs another program has ended too).
std::optional<LockHolder> lockFileHolder(const QString &lockFile);

// The running process that a lock file in one of Qt's folders names for the character device
// `number`, under whichever of its names the lock was taken: each lock file's name is followed
// to the path it stands for, so the lock of a link (/dev/serial/by-id/...) is found for the node
// it leads to, and the node's for the link. Empty when none names a process that runs; no lock
// file is removed.
std::optional<LockHolder> lockFileHolder(dev_t number);

// The process holding the lock on the device node at `path` (flock, as the player takes one on
// each port it opens): it has the same device open, by this name or any other.
std::optional<LockHolder> deviceLockHolder(const QString &path);
std::optional<LockHolder> deviceLockHolder(dev_t folderDevice, ino_t node);

// Why Qt Serial Port could not make the lock file for `device`, when that is something the
// user can act on: a path too long for a lock file's name, no lock folder that can be written,
// a folder read-only or full, no descriptor left. Empty when none of these is the cause.
QString whyNoLockFile(const QString &device);

} // namespace platform
