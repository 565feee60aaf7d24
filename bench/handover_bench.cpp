// Times one blocking hand-over from a worker to a UI thread that serves an
// event loop: the cost every progress report pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "concurrency/EventLoop.h"
#include "concurrency/Thread.h"

using namespace quarnel;

namespace {

// An odd count leaves a single middle batch: after sorting, main prints batches[15].
constexpr int kBatches = 31;
constexpr int kPerBatch = 5000;

class TimingWorker : public TThread {
public:
    TimingWorker(std::shared_ptr<TMainThreadQueue> mainThread, std::vector<double>& batches)
        : TThread(std::move(mainThread)), batches_(batches) {}

protected:
    void Execute() override {
        int served = 0;
        // Runs on the UI thread while the worker waits, so served needs no lock.
        const std::function<void()> touch = [&served] { ++served; };
        for (int batch = 0; batch < kBatches; ++batch) {
            const auto start = std::chrono::steady_clock::now();
            // Synchronize blocks until the loop has run touch, so a batch's time over kPerBatch is
            // one round trip: 50,000 us / 5,000 gives 10 us.
            for (int i = 0; i < kPerBatch; ++i) Synchronize(touch);
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            batches_.push_back(took.count() / kPerBatch);
        }
    }

private:
    std::vector<double>& batches_;
};

}  // namespace

int main() {
    auto loop = std::make_shared<TEventLoop>();
    std::vector<double> batches;
    auto worker = std::make_unique<TimingWorker>(loop, batches);
    // Quitting here makes Run return only after the worker has ended, so batches is read only once
    // no thread writes it.
    worker->OnTerminate = [&loop](TThread&) { loop->Quit(); };
    TThread::Resume(std::move(worker));
    loop->Run();
    std::sort(batches.begin(), batches.end());
    std::printf("ui hand-over round trip: %.2f us (median of %d batches of %d; target < 15)\n",
                batches[batches.size() / 2], kBatches, kPerBatch);
}
