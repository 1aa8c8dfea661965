// SPDX-License-Identifier: MIT
// Whether the process may still start threads, asked of the kernel by starting them.
#pragma once

#include <cstddef>
#include <system_error>

namespace platform {

// Starts `count` threads that all run at once, then ends them. Returns why the first one that
// could not start was refused (the limit on processes, no address space left for its stack), or
// no error when all started.
std::error_code startThreads(int count);

// The address space a thread started now takes for its stack: the default the threads library
// gives one that asks for none (from the stack limit, `ulimit -s`, when it is set).
std::size_t threadStackSize();

} // namespace platform
