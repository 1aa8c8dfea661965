// SPDX-License-Identifier: MIT
// lamp-play as a test runs it: on a pseudo-terminal, with no display in its environment.
#pragma once

#include "support/Pty.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>

struct LampPlay
{
    // Starts lamp-play with these arguments after --port and the pty. False if it did not start.
    bool start(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without XDG_RUNTIME_DIR it makes no control socket unless a test asks for one, so that
        // players run at once never meet on the default one. A test run by a service manager
        // does not hand its socket on: only a test that sets one up tells a player of one.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR",
                 "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            environment.remove(QString::fromLatin1(name));
        for (auto variable = variables.cbegin(); variable != variables.cend(); ++variable)
            environment.insert(variable.key(), variable.value());
        process.setProcessEnvironment(environment);
        const rlimit limit {rlim_t(addressSpace), rlim_t(addressSpace)};
        process.setChildProcessModifier([limit, setUp = inChild] {
            if (limit.rlim_cur > 0)
                ::setrlimit(RLIMIT_AS, &limit);
            if (setUp)
                setUp();
        });
        process.start(
            QStringLiteral(LAMP_PLAY), QStringList {"--port", pty.slavePath()} + arguments);
        return process.waitForStarted(10000);
    }

    // Reads the line until it holds `pattern` ending after what was read before, or `limit`
    // passes.
    bool waitFor(
        const QByteArray &pattern, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const QDeadlineTimer deadline(limit);
        const qsizetype from = std::max<qsizetype>(0, wire.size() - pattern.size() + 1);
        while (!deadline.hasExpired()) {
            wire += pty.read(std::chrono::milliseconds(2), std::chrono::milliseconds(100));
            if (wire.indexOf(pattern, from) >= 0)
                return true;
        }
        return false;
    }

    // Waits until lamp-play has said `text` on stderr (`times` times in all), or `limit` passes.
    bool waitForMessage(const QByteArray &text,
        std::chrono::milliseconds limit = std::chrono::seconds(10), qsizetype times = 1)
    {
        const QDeadlineTimer deadline(limit);
        while (errors.count(text) < times && !deadline.hasExpired()) {
            process.waitForReadyRead(50);
            errors += process.readAllStandardError();
        }
        return errors.count(text) >= times;
    }

    // Waits for the end and reads what is left on the line. False if it did not end.
    bool finish()
    {
        const bool ended = process.waitForFinished(10000);
        wire += pty.read();
        errors += process.readAllStandardError();
        return ended;
    }

    Pty pty;
    QProcess process;
    qint64 addressSpace = 0; // a cap on lamp-play's memory in bytes, or none
    std::function<void()> inChild; // runs in lamp-play's process before it starts, or nothing
    QHash<QString, QString> variables; // set in lamp-play's environment, over the test's
    QByteArray wire; // everything read from the line so far
    QByteArray errors; // lamp-play's messages, once finished
};
