// SPDX-License-Identifier: MIT
// The output levels: brightness and gamma, as the bytes of each frame are sent to the lamp.
#pragma once

#include "pattern/PatternFormat.h"
#include "playback/Fades.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace playback {

// What a channel's byte drives. Levels: one colour channel's level, so a byte can be dimmed.
// Bits: eight on/off lamps, one a bit, where a dimmed byte lights other lamps (at 50 % a
// chaser's lamp moves one place), so the levels stay the file's.
enum class LampKind { Levels, Bits };
// The kind as --lamp-kind writes it, and back; nothing for any other word.
std::optional<LampKind> lampKindNamed(QStringView name);
QString nameOf(LampKind kind);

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

    explicit OutputLevels(LampKind kind = LampKind::Levels);

    LampKind lampKind() const { return kind; }
    double brightness() const { return percent; }
    double gamma() const { return exponent; }

    // Empty when the value is taken; otherwise why not (out of range, not a number, or other
    // than the default on a bits lamp), and nothing changes. This is the one place the kind's
    // rule is kept, so the command line and every remote refuse alike.
    QString setBrightness(double percent);
    QString setGamma(double gamma);

    pattern::FrameBytes apply(const pattern::FrameBytes &bytes) const
    {
        pattern::FrameBytes out;
        for (std::size_t k = 0; k < bytes.size(); ++k)
            out[k] = table[bytes[k]];
        return out;
    }

    // The levels before rounding of `bytes` at a brightness of `stage` (0 to 1) instead of the
    // one set: a fade moves the brightness stage, and the gamma stays. At the brightness set,
    // rounded, they are apply()'s bytes.
    Levels levelsAt(const pattern::FrameBytes &bytes, double stage) const
    {
        Levels out {};
        for (std::size_t k = 0; k < bytes.size(); ++k)
            out[k] = stage * shape[bytes[k]];
        return out;
    }
    // The brightness stage set: 0 to 1.
    double stage() const { return percent / kHighestBrightness; }

private:
    void fill();

    LampKind kind;
    double percent = kFullBrightness;
    double exponent = kLinearGamma;
    std::array<std::uint8_t, 256> table {};
    std::array<double, 256> shape {}; // value -> 255 * (value/255)^G, unrounded
};

} // namespace playback
