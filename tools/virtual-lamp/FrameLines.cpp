// SPDX-License-Identifier: MIT
#include "FrameLines.h"

#include "LampDevice.h"

#include <QElapsedTimer>

#include <cstdio>

void printFrames(LampDevice &device)
{
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&device, &LampDevice::frameReceived, &device, [clock](const LampFrame &f) {
        std::printf("%lld %d %d %d\n", static_cast<long long>(clock.elapsed()), f.channels[0],
            f.channels[1], f.channels[2]);
        // Flushed at once: a pipe would otherwise hold the lines back.
        (void)std::fflush(stdout);
    });
}
