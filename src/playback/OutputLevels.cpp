// SPDX-License-Identifier: MIT
#include "playback/OutputLevels.h"

#include "playback/FrameDecoding.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace playback {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OutputLevels", text);
}

// NaN compares false with everything, so it is outside every range.
bool within(double value, double lowest, double highest)
{
    return value >= lowest && value <= highest;
}

// How a value outside the range [lowest, highest] (as the message writes them) lies outside it.
// The value is written in as few digits as give it back exactly, so that one just past a limit
// does not read as the limit itself.
QString outside(double value, double lowest, const QString &low, const QString &high)
{
    const QString given = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isnan(value))
        return tr("%1 is not a number").arg(given);
    return value < lowest ? tr("%1 is below %2").arg(given, low)
                          : tr("%1 is above %2").arg(given, high);
}

// Why a level other than the default is refused on a bits lamp.
QString needsLevels(const QString &setting)
{
    return tr("%1 needs a levels lamp: this one is --lamp-kind bits, eight on/off lamps a channel")
        .arg(setting);
}

} // namespace

std::optional<LampKind> lampKindNamed(QStringView name)
{
    for (const LampKind kind : {LampKind::Levels, LampKind::Bits})
        if (name == nameOf(kind))
            return kind;
    return std::nullopt;
}

QString nameOf(LampKind kind)
{
    return kind == LampKind::Bits ? QStringLiteral("bits") : QStringLiteral("levels");
}

OutputLevels::OutputLevels(LampKind kind) : kind(kind)
{
    fill();
}

QString OutputLevels::setBrightness(double value)
{
    // The default is taken on either kind: it is the file's bytes, so it changes nothing.
    if (kind == LampKind::Bits && value != kFullBrightness)
        return needsLevels(tr("the brightness"));
    if (!within(value, kLowestBrightness, kHighestBrightness)) {
        const QString low = QString::number(kLowestBrightness);
        const QString high = QString::number(kHighestBrightness);
        return tr("the brightness is a percentage from %1 to %2: %3")
            .arg(low, high, outside(value, kLowestBrightness, low, high));
    }
    percent = value;
    fill();
    return {};
}

QString OutputLevels::setGamma(double value)
{
    if (kind == LampKind::Bits && value != kLinearGamma)
        return needsLevels(tr("the gamma"));
    if (!within(value, kLowestGamma, kHighestGamma)) {
        const QString low = QString::number(kLowestGamma, 'f', 1);
        const QString high = QString::number(kHighestGamma, 'f', 1);
        return tr("the gamma is a number from %1 to %2: %3")
            .arg(low, high, outside(value, kLowestGamma, low, high));
    }
    exponent = value;
    fill();
    return {};
}

void OutputLevels::fill()
{
    for (int value = 0; value <= kLargestByte; ++value) {
        const double scaled = kLargestByte * (percent / kHighestBrightness)
            * std::pow(double(value) / kLargestByte, exponent);
        table[std::size_t(value)] = std::uint8_t(std::lround(scaled));
        shape[std::size_t(value)] = kLargestByte * std::pow(double(value) / kLargestByte, exponent);
    }
}

} // namespace playback
