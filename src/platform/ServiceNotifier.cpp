// SPDX-License-Identifier: MIT
#include "ServiceNotifier.h"

#include "Messages.h"

#include <algorithm>
#include <chrono>
#include <systemd/sd-daemon.h>

namespace {

// Characters of a status line: a message of the program, a path or two in it, with room to spare,
// and in UTF-8 well within the datagram systemd reads (4096 bytes).
constexpr qsizetype kStatusLength = 1000;

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    uint64_t interval = 0;
    // 0: the variables stay, so that every later message finds the socket.
    if (sd_watchdog_enabled(0, &interval) <= 0 || interval == 0)
        return;
    // Half the interval, as systemd advises: one late turn of the loop is not yet a hang.
    using std::chrono::milliseconds;
    watchdog.setInterval(std::max(milliseconds(1),
        std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(interval)) / 2));
    connect(&watchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
    watchdog.start();
}

void ServiceNotifier::ready()
{
    sd_notify(0, "READY=1");
}

void ServiceNotifier::status(const QString &text)
{
    QString line = platform::printable(text);
    if (line.size() > kStatusLength) {
        // Not between the two halves of a surrogate pair: systemd drops a status that is not
        // valid UTF-8.
        qsizetype cut = kStatusLength - 1;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + u'\u2026';
    }
    sd_notify(0, ("STATUS=" + line.toUtf8()).constData());
}
