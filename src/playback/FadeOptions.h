// SPDX-License-Identifier: MIT
// The command-line options that the players take for how long the light's changes take.
#pragma once

#include "playback/Fades.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

// --fade-in MS, --fade-out MS and --crossfade MS, all 0 (cuts) by default.
class FadeOptions
{
public:
    // The window starts dark and lights only for a pattern the user picks: it takes no --fade-in.
    enum class FadeIn { Taken, Left };

    FadeOptions(QCommandLineParser &parser, FadeIn fadeIn);

    // The lengths given, or why one of them is not a length taken.
    std::variant<playback::Transitions, QString> read(const QCommandLineParser &parser) const;

private:
    std::optional<QCommandLineOption> fadeIn;
    QCommandLineOption fadeOut;
    QCommandLineOption crossfade;
};
