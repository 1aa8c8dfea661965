// SPDX-License-Identifier: MIT
// Reading the pattern file that lamp-play plays, with a reason for the user when it cannot.
#pragma once

#include "pattern/PatternScan.h"

#include <optional>

struct PatternFile
{
    std::optional<pattern::Pattern> pattern; // set when the file can be played
    QString problem; // otherwise, what is wrong with it, for a message
};

// A file can be played when it is a normal file (as the window's loader judges it), can be read,
// and holds at least one frame.
PatternFile readPatternFile(const QString &path);
