#include "concurrency/Thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnel {

namespace {

// The threads Resume started, kept joinable so that a program can wait for
// their end. One that is still running when the process exits is left to
// the system, as a detached thread would be.
class TStartedThreads {
public:
    ~TStartedThreads() {
        for (TStarted& started : threads_) started.thread.detach();
    }

    void Add(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
        const std::lock_guard lock(mutex_);
        // A thread whose run is over is joined here, so a long-lived window
        // that starts many runs does not keep every finished one's stack.
        std::erase_if(threads_, [](TStarted& started) {
            if (!started.ended->load()) return false;
            started.thread.join();
            return true;
        });
        threads_.push_back({std::move(thread), std::move(ended)});
    }

    void Ended() {
        { const std::lock_guard lock(mutex_); }
        ended_.notify_all();
    }

    bool WaitForRuns(std::chrono::milliseconds atMost) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, atMost, [this] {
            return std::all_of(threads_.begin(), threads_.end(),
                               [](const TStarted& started) { return started.ended->load(); });
        });
    }

    void JoinAll() {
        std::vector<TStarted> threads;
        {
            const std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (TStarted& started : threads) started.thread.join();
    }

private:
    struct TStarted {
        std::thread thread;
        // Set as the thread's function returns; only its teardown is left then.
        std::shared_ptr<std::atomic<bool>> ended;
    };

    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<TStarted> threads_;
};

TStartedThreads& StartedThreads() {
    static TStartedThreads threads;
    return threads;
}

}  // namespace

TThread::TThread(std::shared_ptr<TMainThreadQueue> mainThread) : mainThread_(std::move(mainThread)) {}

void TThread::Resume(std::unique_ptr<TThread> thread) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread started([self = std::move(thread), ended]() mutable {
        self->Run();
        self.reset();
        ended->store(true);
        StartedThreads().Ended();
    });
    StartedThreads().Add(std::move(started), std::move(ended));
}

void TThread::WaitForAll() {
    StartedThreads().JoinAll();
}

bool TThread::WaitForRuns(std::chrono::milliseconds atMost) {
    return StartedThreads().WaitForRuns(atMost);
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        fatalException_ = std::current_exception();
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(*this); });
        } catch (...) {
            // The UI may be gone, and nobody is left to tell.
        }
    }
}

void TThread::Synchronize(const std::function<void()>& method) {
    TSyncRequest request(method);
    mainThread_->Post(request);
    request.Wait();
}

}  // namespace quarnel
