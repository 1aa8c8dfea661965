// SPDX-License-Identifier: MIT
// An X server of the test's own (Xvfb) on a display number it picks itself, so that tests that
// run at once never share one; ended with the object.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <chrono>

class Xvfb
{
public:
    Xvfb()
    {
        // -displayfd: the server takes a free number and writes it, once it accepts clients.
        server.start(QStringLiteral("Xvfb"),
            {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        if (!server.waitForStarted(5000))
            return;
        QByteArray number;
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!number.contains('\n') && !deadline.hasExpired()
            && server.state() == QProcess::Running) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        if (number.contains('\n'))
            name = u':' + QString::fromLatin1(number.trimmed());
    }
    ~Xvfb()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // The value for DISPLAY; empty if the server did not start.
    QString display() const { return name; }

private:
    QProcess server;
    QString name;
};
