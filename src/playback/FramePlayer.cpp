// SPDX-License-Identifier: MIT
#include "playback/FramePlayer.h"

#include <limits>

namespace playback {

static_assert(kLongestFrame.count() <= std::numeric_limits<std::int32_t>::max(),
    "a decoded duration is kept in 32 bits");

FramePlayer::FramePlayer(QObject *parent) : QObject(parent) { }

void FramePlayer::load(pattern::FrameRecords records, std::optional<milliseconds> knownCycleLength)
{
    // Made first: should the memory run out, nothing has changed yet.
    std::vector<Decoded> fresh(std::size_t(records.size()));
    strFrames = std::move(records);
    decoded = std::move(fresh);
    decodedCount = 0;
    cycle = knownCycleLength;
    rewind();
}

void FramePlayer::rewind()
{
    intFrame = 1;
    completed = 0;
}

void FramePlayer::tick()
{
    if (strFrames.isEmpty())
        return;
    show(intFrame);
    if (intFrame == strFrames.size()) {
        intFrame = 0;
        ++completed;
    }
    intFrame += 1;
}

milliseconds FramePlayer::cycleLength()
{
    if (!cycle) {
        milliseconds total {0};
        for (qsizetype n = 1; n <= strFrames.size(); ++n)
            total += milliseconds(decodedFrame(n).duration);
        cycle = total;
    }
    return *cycle;
}

FramePlayer::Decoded &FramePlayer::decodedFrame(qsizetype n)
{
    Decoded &frame = decoded[std::size_t(n - 1)];
    if (frame.duration == 0) {
        const Frame full = decode(strFrames.at(n - 1));
        frame = {std::int32_t(full.duration.count()), full.bytes};
        ++decodedCount;
    }
    return frame;
}

void FramePlayer::show(qsizetype n)
{
    if (n < 1 || n > strFrames.size())
        return;
    const Decoded &frame = decodedFrame(n);
    // The pause is set before any byte goes out: the frame's duration runs from its bytes to the
    // next frame's.
    emit intervalDue(milliseconds(frame.duration));
    emit bytesDue(frame.bytes);
}

} // namespace playback
