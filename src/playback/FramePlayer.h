// SPDX-License-Identifier: MIT
// The frame player: holds the frame list and the number of the next frame, and on each tick
// shows that frame and moves on, round and round the list.
#pragma once

#include "pattern/FrameRecords.h"
#include "pattern/PatternFormat.h"
#include "playback/FrameDecoding.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace playback {

// It knows neither the timer that paces it nor the device: showing a frame asks for the pause
// until the next tick (intervalDue) and then for the frame's bytes to be written (bytesDue), in
// this order, and whoever plays the list connects those to its frame timer and lamp link.
class FramePlayer final : public QObject
{
    Q_OBJECT

public:
    explicit FramePlayer(QObject *parent = nullptr);

    // The frame records; frame n is record n - 1.
    const pattern::FrameRecords &frames() const { return strFrames; }
    // The number of the frame the next tick shows; 0 before the first load.
    qsizetype frameNumber() const { return intFrame; }
    // How many times the list has been played to its end since it was loaded or rewound.
    qsizetype cycles() const { return completed; }
    // How many frames of the list have been decoded: each is decoded once, when first shown, so
    // that a tick costs the same however long the frame's lines are.
    qsizetype decodedFrames() const { return decodedCount; }
    // How long one pass over the list lasts, the durations as played. The first ask decodes the
    // frames not shown yet, once, as showing them would.
    milliseconds cycleLength();

    // A new frame list, played from frame 1. Should the memory run out (std::bad_alloc), the
    // player is left as it was. A loader that has decoded the list already (on a thread of its
    // own) gives its cycle length, which spares the player decoding it on the first ask.
    void load(
        pattern::FrameRecords records, std::optional<milliseconds> knownCycleLength = std::nullopt);
    // The list stays; the next tick shows its frame 1.
    void rewind();

    // Shows frame `intFrame` and moves on, back to 1 after the last. With an empty list there is
    // nothing to show and no number to move on: nothing happens.
    void tick();
    // Shows frame n (from 1 to the number of frames). There is no frame n outside these, the
    // empty list's 1 included: then, as a tick of the empty list, nothing happens.
    void show(qsizetype n);

signals:
    void intervalDue(std::chrono::milliseconds interval);
    void bytesDue(const pattern::FrameBytes &bytes);

private:
    pattern::FrameRecords strFrames;
    // What the player needs of a decoded frame, in 8 bytes: a pattern of millions of frames holds
    // one of these for each. Durations fit: they are at most kLongestFrame.
    struct Decoded
    {
        std::int32_t duration = 0; // in milliseconds; 0 until decoded (a frame lasts at least 2)
        pattern::FrameBytes bytes {};
    };
    // By frame number. A std::vector: Qt's QList of a given size does not report an allocation
    // that fails, it crashes.
    std::vector<Decoded> decoded;
    // Frame n (1 to the number of frames), decoded on the first ask.
    Decoded &decodedFrame(qsizetype n);
    qsizetype decodedCount = 0;
    std::optional<milliseconds> cycle; // the list's cycle length, once asked for
    qsizetype intFrame = 0;
    qsizetype completed = 0;
};

} // namespace playback
