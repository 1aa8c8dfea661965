// SPDX-License-Identifier: MIT
#include "playback/FramePlayer.h"

namespace playback {

FramePlayer::FramePlayer(QObject *parent) : QObject(parent) { }

void FramePlayer::load(pattern::FrameRecords records)
{
    // Made first: should the memory run out, nothing has changed yet.
    std::vector<Frame> fresh(std::size_t(records.size()));
    strFrames = std::move(records);
    decoded = std::move(fresh);
    decodedCount = 0;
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

void FramePlayer::show(qsizetype n)
{
    Frame &frame = decoded[std::size_t(n - 1)];
    if (frame.duration == milliseconds(0)) {
        frame = decode(strFrames.at(n - 1));
        ++decodedCount;
    }
    // The pause is set before any byte goes out: the frame's duration runs from its bytes to the
    // next frame's.
    emit intervalDue(frame.duration);
    emit bytesDue(frame.bytes);
}

} // namespace playback
