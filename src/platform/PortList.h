// SPDX-License-Identifier: MIT
// The serial ports the system has, for --list-ports and for the message about a port that is not
// there.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

struct PortEntry
{
    QString device; // such as /dev/ttyUSB0
    // Stable names that link to the device, such as /dev/serial/by-id/usb-FTDI_..-if00-port0:
    // unlike the ttyUSB number, they survive replugging.
    QStringList stableNames;
    QString description;
    QString manufacturer;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

constexpr const char *kStableNamesFolder = "/dev/serial/by-id";

// Every serial port Qt Serial Port finds, with the names in `stableNamesFolder` that link to it.
QList<PortEntry> serialPorts(
    const QString &stableNamesFolder = QString::fromLatin1(kStableNamesFolder));

// The links in `folder` that lead to `device`, sorted.
QStringList linksTo(const QString &device, const QString &folder);

// One line: the device, its stable names, then what is known of it, such as
// "/dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI..): FT232R USB UART, FTDI, 0403:6001".
QString describe(const PortEntry &port);

// The ports by the names a user would give, for a message about a device that is not there:
// "serial ports here: /dev/ttyS0, /dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI..)", or that there
// are none.
QString portsHere(const QList<PortEntry> &ports);

} // namespace platform
