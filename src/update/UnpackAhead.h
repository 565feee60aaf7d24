// Unpacks downloaded archives on the run's pool, so that the worker fetches
// the next archive while earlier ones unpack, on every core. The worker
// still hands the entries over one at a time, in order, and reports every
// status itself; the helpers never touch the UI channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/TaskPool.h"
#include "update/Unpack.h"

namespace quarnel {

class TUnpackAhead {
public:
    // Called on the waiting thread with the compressed bytes taken in so
    // far by the unpack started last.
    using TProgress = std::function<void(int64_t position)>;

    // helpers is the number of unpacks that may run at once on pool (at
    // least 1); stagingDir holds their staged files (see InstallUnpacked).
    // A stop requested through stop fails every unpack not yet ended, at
    // once, with the destination left as it was.
    TUnpackAhead(std::string stagingDir, TTaskPool& pool, unsigned helpers = DefaultHelpers(),
                 std::stop_token stop = {});
    // Lets every unpack started run to its end.
    ~TUnpackAhead();
    TUnpackAhead(const TUnpackAhead&) = delete;
    TUnpackAhead& operator=(const TUnpackAhead&) = delete;

    // Waits until there is room for one more archive (each helper has at
    // most one waiting) and no unpack under way or waiting touches any of
    // files: its archive and its destination are neither one of them nor a
    // folder above one, nor inside one. Reports progress meanwhile.
    void WaitForRoom(const std::vector<std::string>& files, const TProgress& progress);
    // Starts unpacking archive, coded as coding says, into destination,
    // which must come out as expected (see InstallUnpacked); entry names it
    // in the result of Finish.
    void Start(size_t entry, std::string archive, std::string destination, TExpectedContent expected,
               TArchiveCoding coding = {});
    struct TFailure {
        size_t entry = 0;
        // What the unpack raised.
        std::string cause;
    };
    // Waits for every unpack started, reporting progress meanwhile; returns
    // the unpacks that failed, by rising entry.
    std::vector<TFailure> Finish(const TProgress& progress);

    static unsigned DefaultHelpers();

private:
    struct TJob {
        uint64_t id = 0;
        size_t entry = 0;
        std::string archive;
        std::string destination;
        TExpectedContent expected;
        TArchiveCoding coding;
    };

    // Runs on the pool: unpacks the jobs waiting, one after another, ending
    // each whatever came of it, until none is left.
    void Help();
    // Under lock: starts a helper on the pool when jobs wait and fewer than
    // helpers run.
    void Dispatch();
    void Run(const TJob& job);
    bool Touches(const std::string& file) const;
    // Waits under lock until ready() holds, passing on each new position of
    // the unpack started last.
    void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, const TProgress& progress);

    const std::string stagingDir_;
    const std::stop_token stop_;
    const unsigned helperCount_;
    std::mutex mutex_;
    std::condition_variable changed_;
    TTaskPool& pool_;
    // Every job started and not yet ended, queued or running; those of
    // waiting_ are not yet handed to the pool.
    std::vector<TJob> active_;
    std::deque<TJob> waiting_;
    // Helpers on the pool.
    unsigned running_ = 0;
    // Each helper handed to the pool; all have ended before the rest goes.
    std::vector<TTaskPool::THandle> handed_;
    std::vector<TFailure> failed_;
    uint64_t lastId_ = 0;
    int64_t lastPosition_ = 0;
};

}  // namespace quarnel
