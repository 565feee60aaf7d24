// A few worker threads that run the tasks handed to them, in the order they
// came. Every piece that works beside the thread that drives it (digests
// ahead of the walk, unpacks ahead of it, the publish tool's jobs) runs its
// work here, so each thread is joined in one place before its owner goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnel {

class TTaskPool {
public:
    // The result of one task: Wait returns once it has run and raises what
    // it raised.
    class THandle {
    public:
        THandle() = default;
        void Wait() { result_.get(); }
        bool Valid() const { return result_.valid(); }
        // The task has run, or raised.
        bool Ended() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    private:
        friend class TTaskPool;
        explicit THandle(std::future<void> result) : result_(std::move(result)) {}
        std::future<void> result_;
    };

    // Up to workers threads, started as tasks come and none is idle.
    explicit TTaskPool(unsigned workers);
    // Runs every task submitted to its end, then joins the threads.
    ~TTaskPool();
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    // Queues task for the first free worker. Raises std::logic_error on a
    // pool of no workers, where it would never run.
    THandle Submit(std::function<void()> task);

    unsigned Workers() const { return maxWorkers_; }

private:
    void Work();

    const unsigned maxWorkers_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::packaged_task<void()>> queue_;
    unsigned idle_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quarnel
