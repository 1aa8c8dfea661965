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

    // The device given for port 1; empty for the system's first serial port.
    QString device(const QCommandLineParser &parser) const;
    // With --list-ports: prints one line per serial port of the system and returns true.
    bool listIfAsked(const QCommandLineParser &parser) const;

private:
    QCommandLineOption port;
    QCommandLineOption list;
};
