// SPDX-License-Identifier: MIT
// Whether the process may still take a given amount of memory, asked of the kernel.
#pragma once

#include <cstddef>

namespace platform {

// Maps `bytes` of address space without touching a page, and gives it back; throws
// std::bad_alloc when the kernel refuses (an address-space limit, or no room left). For code whose
// next allocations go to a library that crashes instead of throwing when one fails. A mapping,
// not operator new: the compiler may drop an allocation that is never used.
void reserveAddressSpace(std::size_t bytes);

} // namespace platform
