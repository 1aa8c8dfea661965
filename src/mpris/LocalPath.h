// SPDX-License-Identifier: MIT
// The local file that a URI sent by a media control names, or why it names none.
#pragma once

#include <QString>

namespace mpris {

// The longest URI looked at: the longest path the kernel takes (4096 bytes) with every byte
// percent-encoded, behind "file://localhost". Anything longer names no file, and is refused
// before it is parsed.
constexpr qsizetype kLongestUri = 3 * 4096 + 32;

struct LocalPath
{
    QString path; // absolute; empty when refused
    QString refusal; // why the URI names no local file; empty when it does
};

// Only a file: URI names a file the window may play: no other host than this one, an absolute
// path with no NUL in it, no query and no fragment.
LocalPath localPath(const QString &uri);

} // namespace mpris
