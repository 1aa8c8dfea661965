// SPDX-License-Identifier: MIT
#include "link/PortOptions.h"

#include "platform/PortList.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

PortOptions::PortOptions(QCommandLineParser &parser)
    : port(QStringLiteral("port"),
        QCoreApplication::translate("PortOptions",
            "Use DEVICE as serial port 1 (default /dev/ttyS0); a name without a / is one in "
            "/dev."),
        QStringLiteral("DEVICE"))
    , list(QStringLiteral("list-ports"),
          QCoreApplication::translate(
              "PortOptions", "List the serial ports of this system and exit."))
{
    parser.addOption(port);
    parser.addOption(list);
}

QString PortOptions::device(const QCommandLineParser &parser) const
{
    return deviceNamed(parser.value(port));
}

QString PortOptions::deviceNamed(const QString &name)
{
    if (name.isEmpty())
        return name;
    // "ttyUSB0" is what --list-ports and the kernel's messages call a device, so a bare name is
    // one in /dev, never a file in the current folder.
    if (!name.contains(u'/'))
        return QStringLiteral("/dev/") + name;
    // Any other relative path is made absolute here, once: the serial control would otherwise
    // take "pts/3" as /dev/pts/3 while the guardian and the lock files took it as ./pts/3.
    return QDir::current().absoluteFilePath(name);
}

bool PortOptions::listIfAsked(const QCommandLineParser &parser) const
{
    if (!parser.isSet(list))
        return false;
    for (const platform::PortEntry &entry : platform::serialPorts())
        std::printf("%s\n", qPrintable(platform::describe(entry)));
    return true;
}
