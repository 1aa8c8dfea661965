// SPDX-License-Identifier: MIT
// A serial device that cannot be opened: a path with no device behind it, or a pseudo-terminal
// whose permissions let nobody but root in. The test keeps the pty's master, so it sees anything
// that would reach the line.
#pragma once

#include "support/Pty.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

struct UnopenableDevice
{
    // "missing" or "denied". False if the device could not be made so.
    bool make(const QString &kind)
    {
        if (kind == u"missing") {
            path = dir.filePath(QStringLiteral("ttyNone"));
            return dir.isValid();
        }
        path = pty.slavePath();
        return pty.isValid() && ::chmod(QFile::encodeName(path).constData(), 0) == 0;
    }

    QTemporaryDir dir;
    Pty pty;
    QString path;
};
