// SPDX-License-Identifier: MIT
// Reading a pattern file for the player and the checker, with a reason for the user when it cannot
// be had.
#pragma once

#include "pattern/PatternScan.h"
#include "platform/FileSystem.h"

#include <optional>

struct PatternFile
{
    std::optional<pattern::Pattern> pattern; // set when the file could be read and scanned
    QString problem; // otherwise, what is wrong with it, for a message
};

// Where the frames stand among the entries of the info text (pattern::Pattern::frameEntries), a
// list as long as the frame list: let go at once, before the player or the checker needs memory,
// unless the program shows the entries (the window's info box).
enum class FrameEntries { Dropped, Kept };

// Reads and scans a normal file (as the window's loader judges one). A file that is missing, not
// normal, unreadable, larger than the largest pattern (or without end within it) or too large
// for the memory left gives its problem instead. The scan throws pattern::Abandoned once `stop`
// is asked for.
PatternFile readPatternFile(const QString &path, const std::stop_token &stop = {},
    FrameEntries entries = FrameEntries::Dropped);

// The same for a player: a file that holds no frame has nothing to play, and is a problem too.
PatternFile readPlayablePatternFile(const QString &path, const std::stop_token &stop = {},
    FrameEntries entries = FrameEntries::Dropped);

// The same for a file another process opened and handed over, read from its start: it is judged
// by what it is (a regular file), never by a name.
PatternFile readPlayablePatternFile(const platform::OpenFile &file,
    const std::stop_token &stop = {}, FrameEntries entries = FrameEntries::Dropped);

// The problem of a file whose reading, scanning or checking ran out of memory, at whichever step.
QString tooLargeForMemory();
