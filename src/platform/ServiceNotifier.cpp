// SPDX-License-Identifier: MIT
#include "ServiceNotifier.h"

#include <algorithm>
#include <chrono>
#include <systemd/sd-daemon.h>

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
