// SPDX-License-Identifier: MIT
#include "playback/FramePlayer.h"

#include "playback/FrameDecoding.h"

namespace playback {

FramePlayer::FramePlayer(QObject *parent) : QObject(parent) { }

void FramePlayer::load(QStringList records)
{
    strFrames = std::move(records);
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
    const Frame frame = decode(strFrames.at(n - 1));
    // The pause is set before any byte goes out: the frame's duration runs from its bytes to the
    // next frame's.
    emit intervalDue(frame.duration);
    emit bytesDue(frame.bytes);
}

} // namespace playback
