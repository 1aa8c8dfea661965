// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as a message on lamp-play's MQTT command topic, to the one parser of
// commands. Checks what must always hold: a command taken asks for something, its brightness
// is within Home Assistant's scale and its effect is a name of the list, never anything else.
#include "mqtt/LightSchema.h"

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
    if (!command->on && !command->brightness && !command->effect)
        violated("a command that asks for nothing");
    if (command->brightness
        && (*command->brightness < 0 || *command->brightness > mqtt::light::kFullBrightness))
        violated("a brightness out of range");
    if (command->effect && !effects.contains(*command->effect))
        violated("an effect not in the list");
    if (payload.size() > mqtt::light::kLargestCommand)
        violated("a message larger than a command taken");
    return 0;
}
