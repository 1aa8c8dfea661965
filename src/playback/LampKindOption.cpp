// SPDX-License-Identifier: MIT
#include "playback/LampKindOption.h"

#include <QCoreApplication>

// Adds the lamp kind option to a parser on construction; once that parser has processed the
// arguments, read() yields the kind or an error text.
LampKindOption::LampKindOption(QCommandLineParser &parser, const QString &help)
    : option(QStringLiteral("lamp-kind"), help, QStringLiteral("KIND"))
{
    parser.addOption(option);
}

std::variant<playback::LampKind, QString> LampKindOption::read(
    const QCommandLineParser &parser) const
{
    if (!parser.isSet(option))
        return playback::LampKind::Levels;
    const QString word = parser.value(option);
    if (const std::optional<playback::LampKind> kind = playback::lampKindNamed(word))
        return *kind;
    // One arg() call fills all three places in a single pass, so a "%1" inside the user's word
    // stays as typed.
    return QCoreApplication::translate("LampKindOption", "--lamp-kind takes %1 or %2, not \"%3\"")
        .arg(playback::nameOf(playback::LampKind::Levels),
            playback::nameOf(playback::LampKind::Bits), word);
}
