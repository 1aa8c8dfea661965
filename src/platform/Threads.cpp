// SPDX-License-Identifier: MIT
#include "platform/Threads.h"

#include <future>
#include <pthread.h>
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

std::size_t threadStackSize()
{
    // The usual stack limit, should the library not answer.
    constexpr std::size_t kFallback = std::size_t(8) << 20;
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) != 0)
        return kFallback;
    std::size_t size = 0;
    if (::pthread_attr_getstacksize(&attributes, &size) != 0 || size == 0)
        size = kFallback;
    ::pthread_attr_destroy(&attributes);
    return size;
}

} // namespace platform
