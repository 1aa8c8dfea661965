// SPDX-License-Identifier: MIT
// A serial device that cannot be opened: a path with no device behind it, a pseudo-terminal
// whose permissions let nobody but root in, one that another serial line holds, a path that
// is no terminal (a regular file, a FIFO, a character device that is no terminal), or a path too
// long for its lock file's name, there or not. The test keeps the pty's master, so it sees
// anything that would reach the line.
#pragma once

#include "link/LampLink.h"
#include "platform/SerialLine.h"
#include "support/Pty.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

struct UnopenableDevice
{
    // "missing", "denied", "held", "not-a-terminal", "fifo", "not-a-terminal-device",
    // "long-path-missing", "long-path" or "no-descriptor-left" (a pty: the test uses up the
    // descriptors). False if the device could not be made so.
    bool make(const QString &kind)
    {
        if (kind == u"no-descriptor-left") {
            path = pty.slavePath();
            return pty.isValid();
        }
        if (kind == u"missing") {
            path = dir.filePath(QStringLiteral("ttyNone"));
            return dir.isValid();
        }
        if (kind == u"not-a-terminal") {
            path = dir.filePath(QStringLiteral("plain-file"));
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        }
        if (kind == u"fifo") {
            path = dir.filePath(QStringLiteral("fifo"));
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        }
        if (kind == u"not-a-terminal-device") {
            path = QStringLiteral("/dev/urandom"); // refused before anything is written to it
            return QFile::exists(path);
        }
        if (kind.startsWith(u"long-path")) {
            // The lock file's name is "LCK.." and the path with '/' as '_': 256 characters, one
            // more than a file name may have.
            path = dir.path() + u'/';
            if (path.size() >= kLongPath)
                return false;
            path += QString(kLongPath - path.size(), u'l');
            return pty.isValid()
                && (kind == u"long-path-missing" || QFile::link(pty.slavePath(), path));
        }
        path = pty.slavePath();
        if (kind == u"held") {
            holder = std::make_unique<SerialLine>();
            return pty.isValid() && holder->open(LampLink::lampLine(path));
        }
        return pty.isValid() && ::chmod(QFile::encodeName(path).constData(), 0) == 0;
    }

    static constexpr qsizetype kLongPath = 251;

    QTemporaryDir dir;
    Pty pty;
    QString path;
    std::unique_ptr<SerialLine> holder; // another program's hold on the device
};
