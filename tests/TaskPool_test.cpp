/*
 * Tests TTaskPool: every submitted task runs and a task's exception comes back through its
 * handle's Wait, workers run together on threads of their own, destroying the pool first runs what
 * is queued, and a pool without workers refuses work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "concurrency/TaskPool.h"

using namespace quarnel;

TEST(TaskPool, RunsEveryTaskAndPassesOnWhatOneRaised) {
    std::atomic<int> ran{0};
    TTaskPool pool(3);
    std::vector<TTaskPool::THandle> handles;
    // Tasks 3, 13, 23, 33 and 43 throw; the others must still run, so ran reaches 50.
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
    // Three tasks that each wait for all three can only see them all when
    // three workers run them together. The wait is bounded only so that a
    // pool that runs fewer fails here instead of hanging the suite.
    TTaskPool pool(3);
    std::mutex mutex;
    std::condition_variable arrived;
    int present = 0;
    std::set<std::thread::id> threads;
    bool sawAll[3] = {};
    std::vector<TTaskPool::THandle> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(pool.Submit([&, i] {
            std::unique_lock lock(mutex);
            ++present;
            threads.insert(std::this_thread::get_id());
            arrived.notify_all();
            // Each task records whether all three arrived before the timeout ran out.
            sawAll[i] = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return present == 3; });
        }));
    }
    for (TTaskPool::THandle& handle : handles) handle.Wait();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sawAll[i]) << "task " << i << " ran without the other two";
    // Three distinct thread ids mean three workers, none of them the test's own thread.
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "tasks run on the pool's threads";
}

TEST(TaskPool, EndingThePoolRunsWhatWasQueuedFirst) {
    std::atomic<int> ran{0};
    {
        TTaskPool pool(1);
        std::latch release(1);
        // The single worker is held on the latch so all 20 counters queue behind it; the pool is
        // destroyed right after the release and must run them before its destructor returns.
        pool.Submit([&] { release.wait(); });
        for (int i = 0; i < 20; ++i) pool.Submit([&] { ++ran; });
        release.count_down();
    }
    EXPECT_EQ(ran, 20);
}

TEST(TaskPool, APoolWithoutWorkersRefusesTasks) {
    TTaskPool pool(0);
    // Submit throws logic_error rather than queue a task that no worker would run.
    EXPECT_THROW(pool.Submit([] {}), std::logic_error);
}
