// SPDX-License-Identifier: MIT
// A serial device that cannot be opened: a path with no device behind it, a pseudo-terminal
// whose permissions let nobody but root in, one that another serial control holds, or a path
// that is no terminal. The test keeps the pty's master, so it sees anything that would reach
// the line.
#pragma once

#include "platform/MSComm.h"
#include "support/Pty.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

struct UnopenableDevice
{
    // "missing", "denied", "held" or "not-a-terminal". False if the device could not be made so.
    bool make(const QString &kind)
    {
        if (kind == u"missing") {
            path = dir.filePath(QStringLiteral("ttyNone"));
            return dir.isValid();
        }
        if (kind == u"not-a-terminal") {
            path = dir.filePath(QStringLiteral("plain-file"));
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        }
        path = pty.slavePath();
        if (kind == u"held") {
            holder = std::make_unique<MSComm>(path);
            return pty.isValid() && holder->setPortOpen(true);
        }
        return pty.isValid() && ::chmod(QFile::encodeName(path).constData(), 0) == 0;
    }

    QTemporaryDir dir;
    Pty pty;
    QString path;
    std::unique_ptr<MSComm> holder; // another program's hold on the device
};
