// SPDX-License-Identifier: MIT
// The output levels: brightness and gamma, as the bytes of each frame are sent to the lamp.
#pragma once

#include "pattern/PatternFormat.h"

#include <QString>

#include <array>
#include <cstdint>

namespace playback {

// A 256-entry table made once per setting, so that dimming costs a lookup per byte and nothing
// else: value -> round(255 * P/100 * (value/255)^G). At the defaults (100 %, 1.0) it gives the
// file's bytes exactly, and 0 stays 0 at any setting, so all-off is all-off.
class OutputLevels
{
public:
    static constexpr double kLowestBrightness = 0;
    static constexpr double kHighestBrightness = 100;
    static constexpr double kLowestGamma = 0.1;
    static constexpr double kHighestGamma = 5.0;
    // The defaults, at which the table gives each byte as it is.
    static constexpr double kFullBrightness = kHighestBrightness;
    static constexpr double kLinearGamma = 1.0;

    OutputLevels();

    double brightness() const { return percent; }
    double gamma() const { return exponent; }

    // Empty when the value is taken; otherwise why not (out of range, or not a number), and
    // nothing changes.
    QString setBrightness(double percent);
    QString setGamma(double gamma);

    pattern::FrameBytes apply(const pattern::FrameBytes &bytes) const
    {
        pattern::FrameBytes out;
        for (std::size_t k = 0; k < bytes.size(); ++k)
            out[k] = table[bytes[k]];
        return out;
    }

private:
    void fill();

    double percent = kFullBrightness;
    double exponent = kLinearGamma;
    std::array<std::uint8_t, 256> table {};
};

} // namespace playback
