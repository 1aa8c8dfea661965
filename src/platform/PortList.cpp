// SPDX-License-Identifier: MIT
#include "platform/PortList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace platform {

// Collects the system's serial ports and turns them into text. Each port Qt reports is paired with
// the links that resolve to its device node, and the two formatters work from the finished entries
// alone, without asking the system again. Nothing is cached, so a listing shows the ports as found
// at that call.
QList<PortEntry> serialPorts(const QString &stableNamesFolder)
{
    QList<PortEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortEntry port {info.systemLocation(), linksTo(info.systemLocation(), stableNamesFolder),
            info.description(), info.manufacturer(), std::nullopt, std::nullopt};
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

QStringList linksTo(const QString &device, const QString &folder)
{
    // Both sides are compared as canonical paths, so a relative link such as ../../ttyUSB0 matches
    // /dev/ttyUSB0. The path is empty for a device that does not exist; without the early return,
    // a dangling link, whose path is empty too, would match it.
    const QString target = QFileInfo(device).canonicalFilePath();
    QStringList links;
    if (target.isEmpty())
        return links;
    const QDir dir(folder);
    // Device nodes are not regular files, so links to them are listed only with QDir::System.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (entry.isSymLink() && entry.canonicalFilePath() == target)
            links.append(entry.absoluteFilePath());
    }
    return links;
}

QString describe(const PortEntry &port)
{
    QString line = port.device;
    if (!port.stableNames.isEmpty())
        line += QStringLiteral(" (%1)").arg(port.stableNames.join(QStringLiteral(", ")));
    QStringList known;
    for (const QString &text : {port.description, port.manufacturer}) {
        if (!text.isEmpty())
            known.append(text);
    }
    // Shown only when both are known, zero-padded to four hexadecimal digits: 0x403 and 0x6001
    // give "0403:6001".
    if (port.vendorId && port.productId)
        known.append(QStringLiteral("%1:%2")
                         .arg(*port.vendorId, 4, 16, QChar(u'0'))
                         .arg(*port.productId, 4, 16, QChar(u'0')));
    if (!known.isEmpty())
        line += QStringLiteral(": ") + known.join(QStringLiteral(", "));
    return line;
}

QString portsHere(const QList<PortEntry> &ports)
{
    if (ports.isEmpty())
        return QStringLiteral("this system has no serial port");
    QStringList names;
    for (const PortEntry &port : ports) {
        names.append(port.stableNames.isEmpty()
                ? port.device
                : QStringLiteral("%1 (%2)").arg(port.device, port.stableNames.join(u", ")));
    }
    return QStringLiteral("serial ports here: ") + names.join(u", ");
}

} // namespace platform
