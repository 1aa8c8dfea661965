// SPDX-License-Identifier: MIT
// Whether a window can be shown, asked before an application object with windows is made.
#pragma once

namespace platform {

// Qt aborts when it cannot reach a window system. The platforms that need none (offscreen, vnc,
// eglfs and the like) are left to Qt; for X11 and Wayland, their address must be set.
bool displayAvailable();

} // namespace platform
