// SPDX-License-Identifier: MIT
#include "playback/FramePlayer.h"

#include <new>

namespace playback {

FramePlayer::FramePlayer(QObject *parent) : QObject(parent) { }

void FramePlayer::load(pattern::FrameRecords records, std::optional<milliseconds> knownCycleLength)
{
    strFrames = std::move(records);
    decoded = {};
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
            total += frame(n).first;
        cycle = total;
    }
    return *cycle;
}

void FramePlayer::show(qsizetype n)
{
    if (n < 1 || n > strFrames.size())
        return;
    const auto [duration, bytes] = frame(n);
    // The pause is set before any byte goes out: the frame's duration runs from its bytes to the
    // next frame's.
    emit intervalDue(duration);
    emit bytesDue(bytes);
}

std::pair<milliseconds, pattern::FrameBytes> FramePlayer::frame(qsizetype n)
{
    const auto decodeNow = [this, n]() -> std::pair<milliseconds, pattern::FrameBytes> {
        const Frame full = decode(strFrames.at(n - 1));
        return {full.duration, full.bytes};
    };
    if (strFrames.reach(n - 1) <= kDecodedEachShow)
        return decodeNow();
    if (const auto held = decoded.find(n); held != decoded.end())
        return held->second;
    const auto played = decodeNow();
    // Should the memory run out, the frame is decoded again when next shown.
    try {
        decoded.emplace(n, played);
    } catch (const std::bad_alloc &) { }
    return played;
}

} // namespace playback
