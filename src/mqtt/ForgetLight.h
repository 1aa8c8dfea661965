// SPDX-License-Identifier: MIT
// Taking a light off the broker: what it retained there (its discovery config above all) stays
// after the player is gone, and Home Assistant keeps showing the light until it is cleared.
#pragma once

#include "mqtt/MqttClient.h"

#include <QString>

#include <chrono>

namespace mqtt::light {

// Connects with `settings` and clears the retained messages of the light `name`: its discovery
// config, state, availability and attributes. Empty once the broker took the connection, or
// why not when it could not be reached within `bound`.
QString forget(ClientSettings settings, const QString &name, std::chrono::milliseconds bound);

} // namespace mqtt::light
