// Writes handed on to another thread: the thread that makes the bytes (an
// unpack) goes on making them while a pool worker passes the ones before to
// their target (which digests and writes them), so a large file's unpack
// costs the core it runs on and little more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "concurrency/TaskPool.h"
#include "platform/Stream.h"

namespace quarnel {

class TWriteBehind : public TStream {
public:
    // target receives every byte written here, in order, on a worker of
    // pool, which must have a worker free for it besides the writer's own.
    TWriteBehind(TStream& target, TTaskPool& pool);
    // Without a Finish the bytes still queued are dropped.
    ~TWriteBehind() override;

    int32_t Read(void*, int32_t) override { return 0; }
    // Raises what the target raised on an earlier piece.
    int32_t Write(const void* buffer, int32_t count) override;
    // Waits until the target has every byte; raises what it raised.
    void Finish();

private:
    void Hand();
    void Drain();
    void RaiseFailure();

    TStream& target_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> filling_;
    std::deque<std::vector<char>> queued_;
    // Pieces already written, kept to be filled again.
    std::vector<std::vector<char>> spare_;
    bool closed_ = false;
    bool abandoned_ = false;
    std::exception_ptr failure_;
    TTaskPool::THandle drained_;
};

}  // namespace quarnel
