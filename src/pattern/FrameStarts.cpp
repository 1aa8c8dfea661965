// SPDX-License-Identifier: MIT
#include "pattern/FrameStarts.h"

#include <algorithm>

namespace pattern {

// Packs growing offsets into one-byte steps and rebuilds them on demand: append() writes a kFar
// marker wherever it stores a full offset, and at() walks back to the nearest marker.
void FrameStarts::append(qsizetype start)
{
    const qsizetype frame = steps.size();
    const qsizetype step = start - last;
    if (frame % kBlock == 0) {
        blockStarts.append(start);
        steps.append(kFar);
    } else if (step < kFar) {
        steps.append(std::uint8_t(step));
    } else {
        far.append({frame, start});
        steps.append(kFar);
    }
    last = start;
}

qsizetype FrameStarts::at(qsizetype i) const
{
    // Back to the nearest start kept in full, adding the steps on the way.
    qsizetype offset = 0;
    qsizetype frame = i;
    for (; steps.at(frame) != kFar; --frame)
        offset += steps.at(frame);
    if (frame % kBlock == 0)
        return blockStarts.at(frame / kBlock) + offset;
    // append() fills `far` in rising frame order, so the binary search holds, and a marker off a
    // block's first has its entry there.
    const auto found = std::lower_bound(far.cbegin(), far.cend(), frame,
        [](const std::pair<qsizetype, qsizetype> &entry, qsizetype f) { return entry.first < f; });
    return found->second + offset;
}

} // namespace pattern
