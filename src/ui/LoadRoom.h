// SPDX-License-Identifier: MIT
// Whether the address space left holds what loading a pattern file will take, asked before each
// step of the load that would crash, rather than fail, should the memory run out.
#pragma once

#include "pattern/PatternScan.h"

#include <QtGlobal>

#include <cstddef>
#include <new>

// Qt's text document and the toolkit's own threads (GLib's contexts, the X connection, new
// threads' stacks) abort the program when an allocation fails, so the window cannot count on
// running out cleanly: it asks for the room up front, with a margin for the toolkit, and refuses
// the file when the room is not there. The room is asked of the kernel (platform::
// reserveAddressSpace), so it counts whatever the window holds already, the pattern that plays
// included.
class LoadRoom
{
public:
    // `laterThreads`: how many threads the toolkit may still start once a file is loaded (the
    // painter's pool, the open dialog's file reader...), each of which needs its stack then.
    explicit LoadRoom(int laterThreads) : laterThreads(laterThreads) { }

    // What a load of a file of `fileSize` bytes takes at its peak, estimated from the size alone:
    // the bytes read (which the scan keeps as the pattern text), the places of the entries and
    // frames, the decoded frames and the info box's document.
    static std::size_t estimate(qint64 fileSize);
    // What the load of `scanned` still takes: its decoded frames and the info box's document.
    static std::size_t stillNeeded(const pattern::Pattern &scanned);
    // What the toolkit must find after any load: the stacks of the threads it may still start
    // and its own allocations.
    std::size_t margin() const;

    // What beforeReading() and afterScan() throw: how much address space they asked for.
    struct NoRoom : std::bad_alloc
    {
        explicit NoRoom(std::size_t bytes) : bytes(bytes) { }
        std::size_t bytes; // the step's figure and the margin
    };

    // Each throws NoRoom when the address space left cannot hold the figure above and the
    // margin: before the file is read, and after its scan (whose exact counts catch a file denser
    // than the estimate assumes).
    void beforeReading(qint64 fileSize) const;
    void afterScan(const pattern::Pattern &scanned) const;

private:
    static void reserve(std::size_t bytes);

    int laterThreads;
};
