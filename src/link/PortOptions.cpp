// SPDX-License-Identifier: MIT
#include "link/PortOptions.h"

#include "platform/PortList.h"

#include <QCoreApplication>

#include <cstdio>

PortOptions::PortOptions(QCommandLineParser &parser)
    : port(QStringLiteral("port"),
        QCoreApplication::translate(
            "PortOptions", "Use DEVICE as serial port 1 (default /dev/ttyS0)."),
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
    return parser.value(port);
}

bool PortOptions::listIfAsked(const QCommandLineParser &parser) const
{
    if (!parser.isSet(list))
        return false;
    for (const platform::PortEntry &entry : platform::serialPorts())
        std::printf("%s\n", qPrintable(platform::describe(entry)));
    return true;
}
