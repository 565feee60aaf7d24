/*
 * Runs job on every index from 0 to count-1 across up to threads threads, each pulling the next
 * index from a shared atomic counter. Once any job throws, the threads take no new indices; the
 * first exception caught is rethrown after the block that runs the work.
 */
#include "publish/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "concurrency/TaskPool.h"

namespace quarnel {

unsigned CoreCount() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr first;
    auto work = [&] {
        for (size_t i; !failed && (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!first) first = std::current_exception();
                failed = true;
            }
        }
    };
    {
        // The calling thread is one of them.
        const size_t running = std::min<size_t>(threads, count);
        // With threads 4 and count 2 there is 1 helper; with count 0 there are none, and work
        // returns at once.
        const unsigned helpers = running > 1 ? static_cast<unsigned>(running - 1) : 0;
        TTaskPool pool(helpers);
        for (unsigned t = 0; t < helpers; ++t) pool.Submit(work);
        work();
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace quarnel
