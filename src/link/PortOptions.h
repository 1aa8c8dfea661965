// SPDX-License-Identifier: MIT
// The command-line options that both players take for the lamp's port.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

// --port DEVICE (the device behind port 1) and --list-ports.
class PortOptions
{
public:
    // Adds both options to parser.
    explicit PortOptions(QCommandLineParser &parser);

    // The device given for port 1, as a path that every opener of the port reads alike: a bare
    // name such as ttyUSB0 is /dev/ttyUSB0, a relative path is made absolute. Empty for the
    // system's first serial port.
    QString device(const QCommandLineParser &parser) const;
    // The same for a name the user gives elsewhere (the window's port chooser).
    static QString deviceNamed(const QString &name);
    // With --list-ports: prints one line per serial port of the system and returns true.
    bool listIfAsked(const QCommandLineParser &parser) const;

private:
    QCommandLineOption port;
    QCommandLineOption list;
};
