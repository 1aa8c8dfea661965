// SPDX-License-Identifier: MIT
// A name for a serial device that survives replugging, as /dev/serial/by-id gives one: a symbolic
// link the test points at one pseudo-terminal and then another, or at nothing.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

struct StableName
{
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.filePath(QStringLiteral("usb-lamp-if00-port0")); }

    // Points the name at target in one step, as the system's device manager does.
    bool pointAt(const QString &target)
    {
        const QString next = dir.filePath(QStringLiteral("next"));
        QFile::remove(next);
        return QFile::link(target, next)
            && std::rename(
                   QFile::encodeName(next).constData(), QFile::encodeName(path()).constData())
            == 0;
    }
    void remove() { QFile::remove(path()); }

    QTemporaryDir dir;
};
