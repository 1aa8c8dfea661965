// SPDX-License-Identifier: MIT
// Turns the polite stop signals (SIGINT, SIGTERM, SIGHUP) into an ordinary event.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// The stop signals are blocked and read from a signalfd on the event loop, so the window can
// close the normal way (lamps off, port closed) instead of the process dying with the lamps lit.
// No code runs inside a signal handler. They stay blocked to the end of the process, after this
// object is gone too: once a stop has begun, a signal that is still pending (one of a storm, say)
// must not take its default action and end the program by a signal, after or in the middle of
// its orderly end.
class QuitSignals final : public QObject
{
    Q_OBJECT

public:
    // Must run first thing in main(), before any thread exists: threads inherit the mask, and a
    // thread that does not block the signals would take them with their default action.
    static void block();

    // Needs the application object (for the event loop), and comes before the port is opened:
    // throws std::system_error when the signalfd cannot be had (no descriptor or memory left),
    // for a program that could not be stopped the orderly way must not start.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

signals:
    void received(int signal);

private:
    void onReadable();

    int fd;
    std::unique_ptr<QSocketNotifier> notifier;
};
