// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as the URI a media control sends with OpenUri, to the one place that
// reads it. Checks what must always hold: a URI names an absolute path with no NUL in it, or is
// refused with a reason, never both; nothing longer than the longest URI is taken.
#include "mpris/LocalPath.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString uri = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const mpris::LocalPath file = mpris::localPath(uri);
    if (file.path.isEmpty() == file.refusal.isEmpty())
        violated("neither a path nor a refusal, or both");
    if (!file.path.isEmpty()) {
        if (!file.path.startsWith(u'/'))
            violated("a path that is not absolute");
        if (file.path.contains(QChar(0)))
            violated("a path with a NUL");
        if (uri.size() > mpris::kLongestUri)
            violated("a URI longer than any path taken");
    }
    return 0;
}
