// SPDX-License-Identifier: MIT
#include "platform/Descriptors.h"

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

namespace platform {

QString lackOfDescriptors(int needed)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    // Descriptors are numbered from 0 up to the limit: count the unused numbers, no further than
    // the need.
    int free = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur && free < needed; ++fd) {
        if (::fcntl(int(fd), F_GETFD) < 0 && errno == EBADF)
            ++free;
    }
    if (free >= needed)
        return {};
    return QCoreApplication::translate("platform",
        "too few file descriptors: %1 free under the limit of %2 (ulimit -n, or LimitNOFILE= in "
        "a unit); it needs %3")
        .arg(free)
        .arg(qulonglong(limit.rlim_cur))
        .arg(needed);
}

} // namespace platform
