// SPDX-License-Identifier: MIT
// The command-line option that the players and the virtual lamp take for the kind of lamp.
#pragma once

#include "playback/OutputLevels.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <variant>

// --lamp-kind levels|bits.
class LampKindOption
{
public:
    // Adds the option to parser; `help` says what the kind changes for the program.
    LampKindOption(QCommandLineParser &parser, const QString &help);

    // The kind given (levels when none), or why the word given names none.
    std::variant<playback::LampKind, QString> read(const QCommandLineParser &parser) const;

private:
    QCommandLineOption option;
};
