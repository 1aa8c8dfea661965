// SPDX-License-Identifier: MIT
// The window program as a test runs it: the built lamp-player (or another of the programs) on a
// pseudo-terminal, with no display of its own.
#pragma once

#include "support/Pty.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <chrono>

struct LampPlayer
{
    // Starts it with these arguments after --port and the pty.
    LampPlayer(QProcessEnvironment environment, const QStringList &arguments,
        const QString &program = QStringLiteral(LAMP_PLAYER))
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(program, QStringList {"--port", pty.slavePath()} + arguments);
    }
    ~LampPlayer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    LampPlayer(const LampPlayer &) = delete;
    LampPlayer &operator=(const LampPlayer &) = delete;

    // Reads the line until `bytes` arrives after index `from` of what was read, or `limit` passes.
    bool waitFor(const QByteArray &bytes, qsizetype from = 0,
        std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const QDeadlineTimer deadline(limit);
        while (wire.indexOf(bytes, from) < 0 && !deadline.hasExpired())
            wire += pty.read(std::chrono::milliseconds(2), std::chrono::milliseconds(100));
        return wire.indexOf(bytes, from) >= 0;
    }
    // What reaches the line within `span` (the bytes in flight included), added to the wire.
    QByteArray during(std::chrono::milliseconds span)
    {
        QByteArray got = pty.read(span, span);
        wire += got;
        return got;
    }
    // Waits until the program has said `text` on stderr, or 10 s pass.
    bool waitForMessage(const QByteArray &text)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!errors.contains(text) && !deadline.hasExpired()) {
            process.waitForReadyRead(50);
            errors += process.readAllStandardError();
        }
        return errors.contains(text);
    }
    // Waits for the end and reads what is left on the line and on stderr. False if it did not
    // end within 10 s.
    bool finish()
    {
        const bool ended = process.waitForFinished(10000);
        wire += pty.read();
        errors += process.readAllStandardError();
        return ended;
    }

    Pty pty;
    QProcess process;
    QByteArray wire; // everything read from the line so far
    QByteArray errors; // what the program said on stderr so far
};
