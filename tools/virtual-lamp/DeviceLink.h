// SPDX-License-Identifier: MIT
// A stable name for the lamp's device, whose own name (/dev/pts/N) changes at every start: a
// symbolic link to it, made at start and removed at the end, for a service to be given.
#pragma once

#include <QString>

class DeviceLink final
{
public:
    // Points `path` at `device`, replacing a link left there by a lamp that was killed; a file
    // there that is not a link is left alone (error() says so).
    DeviceLink(QString path, QString device);
    // Removes the link, unless another lamp has pointed it elsewhere meanwhile.
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Empty once the link is made; else why not.
    QString error() const { return why; }

private:
    QString path;
    QString device;
    QString why;
};
