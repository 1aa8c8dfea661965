// SPDX-License-Identifier: MIT
#include "platform/Threads.h"

#include <future>
#include <thread>
#include <vector>

namespace platform {

std::error_code startThreads(int count)
{
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(count));
    // Each waits until all have been tried, so that they take their room at the same time.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::error_code refused;
    try {
        while (int(threads.size()) < count)
            threads.emplace_back([released] { released.wait(); });
    } catch (const std::system_error &error) {
        refused = error.code();
    }
    release.set_value();
    for (std::thread &thread : threads)
        thread.join();
    return refused;
}

} // namespace platform
