// The tasks of one step shared out to threads started for it.
#include "blocks/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vask {

// Threads draw indexes from one shared counter until it reaches count, and a task that throws does
// not stop the remaining ones.
void runTasks(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto serve = [&] {
        for (std::size_t index; (index = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                task(index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    // The caller counts as one: threads 4 and count 3 start two helpers, count 0 none.
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    try {
        while (helpers.size() + 1 < wanted) helpers.emplace_back(serve);
    } catch (const std::system_error&) {
    }
    // Even with no helper started, this call alone drains the counter.
    serve();
    for (std::thread& helper : helpers) helper.join();
    // Needs no lock, since the joins have ended every other writer.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vask
