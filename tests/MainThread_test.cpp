// The hand-over of a call from a worker to the UI thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "concurrency/EventLoop.h"
#include "concurrency/MainThread.h"
#include "platform/Exceptions.h"

using namespace quarnel;

// A worker lets its request go the moment Wait returns, as Synchronize does
// with its stack; the UI thread must have let go of it by then. Each request
// lives on the heap here, so that a sanitizer sees any touch after the end.
TEST(SyncRequest, AWaiterMayDestroyTheRequestAsSoonAsWaitReturns) {
    constexpr int kHandOvers = 20000;
    auto loop = std::make_shared<TEventLoop>();
    int ran = 0;
    std::thread worker([&] {
        const std::function<void()> call = [&] { ++ran; };
        for (int i = 0; i < kHandOvers; ++i) {
            auto request = std::make_unique<TSyncRequest>(call);
            loop->Post(*request);
            request->Wait();
        }
        // Cancelled ones too: the UI has closed.
        const std::function<void()> last = [&] { loop->Quit(); };
        auto request = std::make_unique<TSyncRequest>(last);
        loop->Post(*request);
        request->Wait();
    });
    loop->Run();
    loop->Close();
    worker.join();
    EXPECT_EQ(ran, kHandOvers);

    int cancelled = 0;
    std::thread closed([&] {
        const std::function<void()> call = [] { FAIL() << "ran after the close"; };
        for (int i = 0; i < 1000; ++i) {
            auto request = std::make_unique<TSyncRequest>(call);
            loop->Post(*request);
            try {
                request->Wait();
            } catch (const EUiClosed&) {
                ++cancelled;
            }
        }
    });
    closed.join();
    EXPECT_EQ(cancelled, 1000);
}
