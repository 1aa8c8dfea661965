// SPDX-License-Identifier: MIT
// Reads the lamp's byte stream as the device does: no framing, channel 1, 2, 3, 1, 2, 3, ...
#pragma once

#include <QByteArrayView>
#include <QList>

#include <array>
#include <cstdint>

struct LampFrame
{
    std::array<std::uint8_t, 3> channels; // in wire order: red, green, blue
};

// Bytes may arrive in any pieces: a frame split over reads waits for its last byte, and one read
// may hold several frames. Any byte is a valid channel value.
class LampDecoder
{
public:
    QList<LampFrame> feed(QByteArrayView bytes);

private:
    LampFrame partial {};
    int filled = 0; // channels of `partial` received so far
};
