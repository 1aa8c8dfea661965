// SPDX-License-Identifier: MIT
// The status members of lamp-play's replies and events, as a line for people.
#pragma once

#include "control/ControlProtocol.h"

#include <QString>

// "playing chaser.txt (item 2 of 3), frame 4 of 12, loop 17, brightness 100 %, /dev/ttyUSB0
// open": the parts that say nothing (one item, no frame on the lamp, the file's own levels'
// gamma, no colour held, no fade under way) are left out. A colour held follows the file
// ("color 255 128 0"), a fade the levels ("fading to 0 %, 740 ms left").
QString statusLine(const control::Status &status);

// One line for an event: a status event as statusLine(), a frame event as "frame K".
QString eventLine(const control::Event &event);
