// SPDX-License-Identifier: MIT
#include "playback/OutputLevels.h"

#include "playback/FrameDecoding.h"

#include <QCoreApplication>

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

} // namespace

OutputLevels::OutputLevels()
{
    // The table member begins all zero, so it is filled here; until then apply() would turn every
    // byte into 0.
    fill();
}

// The check comes before the assignment, so a refused value leaves both the percentage and the
// table as they were.
QString OutputLevels::setBrightness(double value)
{
    if (!within(value, kLowestBrightness, kHighestBrightness))
        return tr("the brightness is a percentage from %1 to %2, not %3")
            .arg(kLowestBrightness)
            .arg(kHighestBrightness)
            .arg(value);
    percent = value;
    fill();
    return {};
}

QString OutputLevels::setGamma(double value)
{
    // The lowest gamma stays above zero because pow(0, 0) is 1, which would light bytes that are
    // 0.
    if (!within(value, kLowestGamma, kHighestGamma))
        return tr("the gamma is a number from %1 to %2, not %3")
            .arg(kLowestGamma, 0, 'f', 1)
            .arg(kHighestGamma, 0, 'f', 1)
            .arg(value);
    exponent = value;
    fill();
    return {};
}

void OutputLevels::fill()
{
    for (int value = 0; value <= kLargestByte; ++value) {
        // At 50 % and gamma 2, value 128 gives 127.5 * 0.252 = 32.1, stored as 32.
        const double scaled = kLargestByte * (percent / kHighestBrightness)
            * std::pow(double(value) / kLargestByte, exponent);
        table[std::size_t(value)] = std::uint8_t(std::lround(scaled));
    }
}

} // namespace playback
