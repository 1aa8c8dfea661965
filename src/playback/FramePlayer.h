// SPDX-License-Identifier: MIT
// The frame player: holds the frame list and the number of the next frame, and on each tick
// shows that frame and moves on, round and round the list.
#pragma once

#include "pattern/FrameRecords.h"
#include "pattern/PatternFormat.h"
#include "playback/CyclePlacement.h"
#include "playback/FrameDecoding.h"

#include <QObject>

#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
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
    // How many frames of the list are held decoded. A frame is decoded each time it is shown,
    // which costs less than a tick's other work while its lines are short; a frame whose lines
    // are long is decoded once, when first shown, and held, so that a tick costs about the same
    // however long the frame's lines are. Holding every frame decoded would cost a pattern of
    // short frames most of the file's size again.
    qsizetype decodedFrames() const { return qsizetype(decoded.size()); }
    // How long one pass over the list lasts, the durations as played. The first ask decodes the
    // frames, as showing them would, unless the loader gave it.
    milliseconds cycleLength();
    // The length of one pass as measured elsewhere (the check decodes every frame too), so that
    // cycleLength() need not; nothing when it is known already.
    void knowCycleLength(milliseconds length)
    {
        if (!cycle)
            cycle = length;
    }
    // The length of one pass if it is known, without decoding anything.
    std::optional<milliseconds> knownCycleLength() const { return cycle; }

    // The frame due at a point of a pass over the list (before its cycle length) and what is
    // left of that frame's time there. The first ask decodes the frames once, as cycleLength()
    // does, and keeps where every kStartsEvery-th frame starts, so that no later ask decodes
    // more than that many frames.
    struct Due
    {
        qsizetype frame = 0; // from 1; 0 for the empty list
        nanoseconds left {0}; // more than zero for a point inside the pass
    };
    Due due(CyclePoint point);
    // The next tick shows frame n (from 1 to the number of frames); the count of passes stays, or
    // becomes `passes` when given (a turn joined in its third pass has played two).
    void moveTo(qsizetype n, std::optional<qsizetype> passes = std::nullopt);

    // A new frame list, played from frame 1. A loader that has measured the list already (on a
    // thread of its own) gives its timing, which spares the player decoding every frame on the
    // first ask for its cycle length or a placement.
    void load(pattern::FrameRecords records, std::optional<PassTiming> timing = std::nullopt);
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
    // Frame n's duration and bytes: from `decoded`, or decoded now.
    std::pair<milliseconds, pattern::FrameBytes> frame(qsizetype n);
    // Decodes every frame's duration once: the cycle length, unless given, and `starts`.
    void measure();
    // Takes a pass's timing as measured, here or elsewhere.
    void take(PassTiming timing);

    // Records that reach further than this are held decoded: decoding this many characters
    // takes about a microsecond.
    static constexpr qsizetype kDecodedEachShow = 256;
    static constexpr qsizetype kStartsEvery = PassTiming::kStartsEvery;

    pattern::FrameRecords strFrames;
    // The frames with long lines once shown, by frame number: at most one per kDecodedEachShow
    // bytes of the text.
    std::unordered_map<qsizetype, std::pair<milliseconds, pattern::FrameBytes>> decoded;
    std::optional<milliseconds> cycle; // the list's cycle length, once asked for or given
    // Where frames 1, 1 + kStartsEvery, 1 + 2 x kStartsEvery... start in a pass, once measured;
    // empty when the memory could not hold them, and then a placement decodes from frame 1.
    std::optional<std::vector<milliseconds>> starts;
    qsizetype intFrame = 0;
    qsizetype completed = 0;
};

} // namespace playback
