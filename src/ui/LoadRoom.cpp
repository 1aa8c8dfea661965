// SPDX-License-Identifier: MIT
#include "ui/LoadRoom.h"

#include "platform/AddressSpace.h"
#include "platform/Threads.h"
#include "ui/InfoBox.h"

#include <algorithm>
#include <limits>

namespace {

// The estimate from the size assumes entries (comment lines and frames) of this many bytes or
// more on average: a frame of one-digit channels with its spacer line is 10 ("@2\n1\n1\n1\n\n"),
// a frame with a comment each is 20 or more for its two entries. A denser file (lines of a
// character or two) is caught after the scan, by its exact counts; the scan itself then holds its
// text and a place per entry (16 bytes at most), which for lines of two bytes is 9 times the file,
// still within the estimate.
constexpr qint64 kShortestAverageEntry = 10;
// Per entry, bounds rather than sizes: its place in the text and where a frame stands among the
// entries (16 bytes each at most; the compact lists take about 1.25, up to twice that while they
// grow), its decoding (8 at most: the player holds decoded only frames of over 256 bytes), and its
// share of the info box's document (a block per 32 entries of 256 bytes, and its entry break, 4).
// The bounds err on the side of refusing a file.
constexpr qint64 kBytesPerEntry = 16 + 16 + 8 + 8 + 4;
// A bound on what the player holds of a frame's decoding.
constexpr qint64 kBytesPerDecodedFrame = 8;
// The toolkit's own allocations after a load: the window's backing store, X replies, GLib's
// contexts for new threads, the open dialog's list of a folder, fonts.
constexpr std::size_t kToolkitHeap = std::size_t(32) << 20;

std::size_t saturated(qint64 bytes)
{
    return bytes < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(bytes);
}

// Adds without wrapping: a sum too large for the address space is still too large.
std::size_t plus(std::size_t a, std::size_t b)
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

} // namespace

std::size_t LoadRoom::estimate(qint64 fileSize)
{
    // A size this large could not be held in any case; the sums below must not overflow.
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max() / 64;
    if (fileSize < 0 || fileSize > kLargest)
        return std::numeric_limits<std::size_t>::max();
    const qint64 entries = fileSize / kShortestAverageEntry + 1;
    return saturated(fileSize + entries * kBytesPerEntry + InfoBox::documentBytes(fileSize, 0));
}

std::size_t LoadRoom::stillNeeded(const pattern::Pattern &scanned)
{
    const qsizetype entries = scanned.commentStarts.size() + scanned.frames.size();
    return saturated(scanned.frames.size() * kBytesPerDecodedFrame
        + InfoBox::documentBytes(scanned.text.size(), entries));
}

std::size_t LoadRoom::margin() const
{
    return plus(std::size_t(std::max(laterThreads, 0)) * platform::threadStackSize(), kToolkitHeap);
}

void LoadRoom::beforeReading(qint64 fileSize) const
{
    reserve(plus(estimate(fileSize), margin()));
}

void LoadRoom::afterScan(const pattern::Pattern &scanned) const
{
    reserve(plus(stillNeeded(scanned), margin()));
}

void LoadRoom::reserve(std::size_t bytes)
{
    try {
        platform::reserveAddressSpace(bytes);
    } catch (const std::bad_alloc &) {
        throw NoRoom(bytes);
    }
}
