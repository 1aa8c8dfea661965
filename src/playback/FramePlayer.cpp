// SPDX-License-Identifier: MIT
#include "playback/FramePlayer.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace playback {

FramePlayer::FramePlayer(QObject *parent) : QObject(parent) { }

void FramePlayer::load(pattern::FrameRecords records, std::optional<PassTiming> timing)
{
    strFrames = std::move(records);
    decoded = {};
    cycle.reset();
    starts.reset();
    if (timing)
        take(*std::move(timing));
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
    if (!cycle)
        measure();
    return *cycle;
}

void FramePlayer::measure()
{
    take(passTiming(strFrames));
}

void FramePlayer::take(PassTiming timing)
{
    starts = std::move(timing.starts);
    if (!cycle)
        cycle = timing.length;
}

FramePlayer::Due FramePlayer::due(CyclePoint point)
{
    if (strFrames.isEmpty())
        return {};
    if (!starts)
        measure();
    // From the last kept start at or before the point, frame by frame.
    qsizetype n = 1;
    milliseconds start {0};
    if (!starts->empty()) {
        const auto after = std::upper_bound(starts->begin(), starts->end(), point.into);
        const auto index = std::max<std::ptrdiff_t>(0, std::distance(starts->begin(), after) - 1);
        n = 1 + qsizetype(index) * kStartsEvery;
        start = (*starts)[std::size_t(index)];
    }
    milliseconds end = start + frame(n).first;
    // A point past the end of the pass (a cycle length given that the frames do not add up to)
    // is the last frame's, with nothing left.
    while (end <= point.into && n < strFrames.size()) {
        ++n;
        end += frame(n).first;
    }
    if (end <= point.into)
        return {n, nanoseconds::zero()};
    return {n, end - point.into - point.past}; // past is under the millisecond that is left
}

void FramePlayer::moveTo(qsizetype n, std::optional<qsizetype> passes)
{
    if (n < 1 || n > strFrames.size())
        return;
    intFrame = n;
    if (passes)
        completed = *passes;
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
