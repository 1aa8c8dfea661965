// SPDX-License-Identifier: MIT
#include "LampDecoder.h"

// Collects bytes into one partial frame kept between calls: with 2 bytes held, 4 more complete two
// frames.
QList<LampFrame> LampDecoder::feed(QByteArrayView bytes)
{
    QList<LampFrame> frames;
    for (const char byte : bytes) {
        partial.channels[size_t(filled)] = std::uint8_t(byte);
        if (++filled == int(partial.channels.size())) {
            frames.append(partial);
            filled = 0;
        }
    }
    return frames;
}
