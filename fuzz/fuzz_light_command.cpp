// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as a message on lamp-play's MQTT command topic, to the one parser of
// commands. Checks what must always hold: a command taken asks for something, its brightness
// is within Home Assistant's scale, its effect is a name of the list, never anything else, and
// its transition and flash are lengths the player takes.
#include "mqtt/LightSchema.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QStringList effects {QStringLiteral("blink"), QStringLiteral("chaser")};
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = mqtt::light::parseCommand(payload, effects);
    const auto *command = std::get_if<mqtt::light::Command>(&parsed);
    if (!command) {
        if (std::get<mqtt::light::Refusal>(parsed).why.isEmpty())
            violated("a refusal that says nothing");
        return 0;
    }
    if (!command->on && !command->brightness && !command->effect && !command->colour
        && !command->flash)
        violated("a command that asks for nothing");
    if (command->brightness
        && (*command->brightness < 0 || *command->brightness > mqtt::light::kFullBrightness))
        violated("a brightness out of range");
    if (command->effect && !effects.contains(*command->effect))
        violated("an effect not in the list");
    if (command->transition
        && !playback::fadeRefusal(double(command->transition->count())).isEmpty())
        violated("a transition out of range");
    if (command->flash
        && (*command->flash <= std::chrono::milliseconds(0)
            || *command->flash > mqtt::light::kLongestFlash))
        violated("a flash out of range");
    if (payload.size() > mqtt::light::kLargestCommand)
        violated("a message larger than a command taken");
    return 0;
}
