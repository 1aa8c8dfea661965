// SPDX-License-Identifier: MIT
// The options that drive the lamp live from the lighting network (--e131, --artnet,
// --live-address, --live-timeout, --on-loss), read and checked in one place for every program.
#pragma once

#include "live/LiveReceiver.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>
#include <variant>

namespace live {

// The longest --live-timeout: an hour. Longer is what --on-loss hold is for.
constexpr std::chrono::milliseconds kLongestTimeout {3'600'000};
constexpr std::chrono::milliseconds kShortestTimeout {100};

class CommandLine
{
public:
    explicit CommandLine(QCommandLineParser &parser);
    // None when neither --e131 nor --artnet is given; or why the options cannot be taken.
    std::variant<std::optional<LiveReceiver::Options>, QString> read(
        const QCommandLineParser &parser) const;

private:
    QCommandLineOption e131;
    QCommandLineOption artnet;
    QCommandLineOption address;
    QCommandLineOption timeout;
    QCommandLineOption onLoss;
};

// UNIVERSE[:ADDRESS], the universe from `lowest` to `highest` and the address from 1 to 510
// (default 1); or why not, for the option `name`.
std::variant<Port, QString> parsePort(
    const QString &name, const QString &text, int lowest, int highest);

} // namespace live
