/*
 * A request handed to another thread: Run executes it or Cancel refuses it, either way recording
 * any exception and waking Wait, which rethrows it in the waiting thread.
 */
#include "platform/MainThread.h"

#include "platform/AddressWait.h"
#include "platform/Exceptions.h"
#include "platform/Spin.h"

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

void TSyncRequest::Finish() {
    // The release store pairs with Wait's acquire loads, so error_ is seen once done_ reads 1.
    done_.store(1, std::memory_order_release);
    WakeAll(done_);
}

void TSyncRequest::Wait() {
    // Each worker learns for itself how quickly its UI thread answers.
    static thread_local TAdaptiveSpin spin;
    if (!spin.Spin([this] { return done_.load(std::memory_order_acquire) != 0; }))
        spin.Block([this] {
            while (done_.load(std::memory_order_acquire) == 0) WaitWhileEquals(done_, 0u);
        });
    if (error_) std::rethrow_exception(error_);
}

}  // namespace quarnel
