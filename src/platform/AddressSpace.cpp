// SPDX-License-Identifier: MIT
#include "platform/AddressSpace.h"

#include <new>
#include <sys/mman.h>

namespace platform {

void reserveAddressSpace(std::size_t bytes)
{
    // mmap refuses a zero length with EINVAL, which the check below would turn into bad_alloc
    // though nothing was asked for.
    if (bytes == 0)
        return;
    void *room
        = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        throw std::bad_alloc();
    ::munmap(room, bytes);
}

} // namespace platform
