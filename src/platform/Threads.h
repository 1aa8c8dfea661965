// SPDX-License-Identifier: MIT
// Whether the process may still start threads, asked of the kernel by starting them.
#pragma once

#include <system_error>

namespace platform {

// Starts `count` threads that all run at once, then ends them. Returns why the first one that
// could not start was refused (the limit on processes, no address space left for its stack), or
// no error when all started.
std::error_code startThreads(int count);

} // namespace platform
