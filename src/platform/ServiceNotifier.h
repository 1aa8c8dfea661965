// SPDX-License-Identifier: MIT
// What a program started by systemd tells it on the socket the unit gives (sd_notify): that it
// is ready, for a unit of Type=notify, while its event loop turns, that it is alive, for a unit
// with WatchdogSec=, and a line on how it fares, which `systemctl status` shows. Started any other
// way (no NOTIFY_SOCKET) it sends nothing.
#pragma once

#include <QObject>
#include <QTimer>

class ServiceNotifier final : public QObject
{
    Q_OBJECT

public:
    // With a watchdog asked for this process (WATCHDOG_USEC, and WATCHDOG_PID when set), feeds it
    // at half its interval from the event loop of the thread that makes the notifier: a loop that
    // hangs stops feeding it, and systemd ends the program.
    explicit ServiceNotifier(QObject *parent = nullptr);

    // The program does what it was started for: `systemctl start` returns.
    void ready();

    // The unit's status line (STATUS=), as systemd keeps it after the program ended: a start
    // given up by the start limit shows why on `systemctl status`, not only in the journal.
    // Control characters are escaped and a long text cut, so that it stays one line.
    void status(const QString &text);

private:
    QTimer watchdog;
};
