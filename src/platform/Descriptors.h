// SPDX-License-Identifier: MIT
// Whether the process has the file descriptors a player needs, asked before any is needed.
#pragma once

#include <QString>

namespace platform {

// The descriptors a player may hold at once beyond those it was started with: its own (the port
// and its lock files, the frame timer, the stop signals, the guardian's pipe, a file being read
// and a watch on it) and the toolkit's (event loop wake-ups, a display connection, a dialog's
// watches), about twice what the window holds while it plays. Short of them, a step fails half
// way through the start or later, and some of the toolkit's steps abort the program instead.
constexpr int kDescriptorsNeeded = 32;

// Empty when at least `needed` descriptors are free under the process's limit; otherwise what
// the user is told.
QString lackOfDescriptors(int needed = kDescriptorsNeeded);

} // namespace platform
