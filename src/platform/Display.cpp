// SPDX-License-Identifier: MIT
#include "platform/Display.h"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Matching by prefix makes "wayland-egl" count as Wayland; an unset or empty variable also
    // falls through, so either address below must be set.
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace platform
