#include "concurrency/MainThread.h"

#include "concurrency/Spin.h"
#include "platform/Exceptions.h"

namespace quarnel {

void TSyncRequest::Run() {
    try {
        method_();
    } catch (...) {
        error_ = std::current_exception();
    }
    Finish();
}

void TSyncRequest::Cancel() {
    error_ = std::make_exception_ptr(EUiClosed("The window has closed"));
    Finish();
}

// The waiter may destroy the request once it sees done: the notify happens
// under the lock, and the waiter returns only after taking the lock, so
// nothing here touches the request after the waiter may have gone.
void TSyncRequest::Finish() {
    const std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
    finished_.notify_all();
}

void TSyncRequest::Wait() {
    // Each worker learns for itself how quickly its UI thread answers.
    static thread_local TAdaptiveSpin spin;
    std::unique_lock lock(mutex_, std::defer_lock);
    if (spin.Spin([this] { return done_.load(std::memory_order_acquire); }))
        // Done was seen before Finish let go of the lock: wait until it has.
        lock.lock();
    else
        spin.Block([&] {
            lock.lock();
            finished_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
        });
    if (error_) std::rethrow_exception(error_);
}

}  // namespace quarnel
