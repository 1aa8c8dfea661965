// SPDX-License-Identifier: MIT
// The lamp with no window: each frame it receives as a line on standard output.
#pragma once

class LampDevice;

// From now on, "ms red green blue" for each frame of `device`, ms counted from this call.
void printFrames(LampDevice &device);
