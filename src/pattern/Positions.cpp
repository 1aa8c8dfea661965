// SPDX-License-Identifier: MIT
#include "pattern/Positions.h"

#include <algorithm>

namespace pattern {

// Stores a rising sequence as byte steps between full values; at() relies on append() having put
// kFar in `steps` beside each full value.
void Positions::append(qsizetype position)
{
    const qsizetype n = steps.size();
    const qsizetype step = position - last;
    if (n % kBlock == 0) {
        blockStarts.append(position);
        steps.append(kFar);
    } else if (step < kFar) {
        steps.append(std::uint8_t(step));
    } else {
        far.append({n, position});
        steps.append(kFar);
    }
    last = position;
}

qsizetype Positions::at(qsizetype i) const
{
    // Back to the nearest position kept in full, adding the steps on the way.
    qsizetype offset = 0;
    qsizetype n = i;
    // After 10, 40 and 300 are appended, at(1) adds the step 30 and stops at number 0, giving 40;
    // number 2 has step 260, so it is in `far`.
    for (; steps.at(n) != kFar; --n)
        offset += steps.at(n);
    if (n % kBlock == 0)
        return blockStarts.at(n / kBlock) + offset;
    const auto found = std::lower_bound(far.cbegin(), far.cend(), n,
        [](const std::pair<qsizetype, qsizetype> &entry, qsizetype k) { return entry.first < k; });
    return found->second + offset;
}

} // namespace pattern
