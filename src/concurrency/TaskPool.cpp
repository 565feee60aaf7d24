#include "concurrency/TaskPool.h"

#include <stdexcept>

namespace quarnel {

TTaskPool::TTaskPool(unsigned workers) : maxWorkers_(workers) {}

TTaskPool::~TTaskPool() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

TTaskPool::THandle TTaskPool::Submit(std::function<void()> task) {
    if (maxWorkers_ == 0) throw std::logic_error("a task pool without workers cannot run a task");
    std::packaged_task<void()> packaged(std::move(task));
    THandle handle(packaged.get_future());
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(packaged));
        // A thread is started only when every one there is busy, so a pool
        // sized for the machine costs nothing on a short list.
        if (idle_ < queue_.size() && threads_.size() < maxWorkers_) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (...) {
                // With a thread there the task waits for it; with none it
                // would never run.
                if (!threads_.empty()) return handle;
                queue_.pop_back();
                throw;
            }
        }
    }
    queued_.notify_one();
    return handle;
}

void TTaskPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        std::packaged_task<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // What the task raises goes to its handle.
        task();
        lock.lock();
    }
}

}  // namespace quarnel
