#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <vector>

#include "concurrency/TaskPool.h"

using namespace quarnel;

TEST(TaskPool, RunsEveryTaskAndPassesOnWhatOneRaised) {
    std::atomic<int> ran{0};
    TTaskPool pool(3);
    std::vector<TTaskPool::THandle> handles;
    for (int i = 0; i < 50; ++i) {
        handles.push_back(pool.Submit([&ran, i] {
            ++ran;
            if (i % 10 == 3) throw std::runtime_error("task " + std::to_string(i));
        }));
    }
    for (int i = 0; i < 50; ++i) {
        if (i % 10 == 3) {
            EXPECT_THROW(handles[static_cast<size_t>(i)].Wait(), std::runtime_error) << i;
        } else {
            EXPECT_NO_THROW(handles[static_cast<size_t>(i)].Wait()) << i;
        }
    }
    EXPECT_EQ(ran, 50);
}

TEST(TaskPool, WorkersRunAtOnceUpToTheirNumber) {
    // Three tasks that each wait for all three can only end when three
    // workers run them together.
    TTaskPool pool(3);
    std::latch together(3);
    std::vector<TTaskPool::THandle> handles;
    for (int i = 0; i < 3; ++i) handles.push_back(pool.Submit([&] { together.arrive_and_wait(); }));
    for (TTaskPool::THandle& handle : handles) handle.Wait();
}

TEST(TaskPool, EndingThePoolRunsWhatWasQueuedFirst) {
    std::atomic<int> ran{0};
    {
        TTaskPool pool(1);
        std::latch release(1);
        pool.Submit([&] { release.wait(); });
        for (int i = 0; i < 20; ++i) pool.Submit([&] { ++ran; });
        release.count_down();
    }
    EXPECT_EQ(ran, 20);
}

TEST(TaskPool, APoolWithoutWorkersRefusesTasks) {
    TTaskPool pool(0);
    EXPECT_THROW(pool.Submit([] {}), std::logic_error);
}
