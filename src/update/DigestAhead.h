// Digests the files of a list ahead of the thread that walks it, on the
// machine's other cores, so that verification runs at the speed of all of
// them while its reports still come one entry at a time, in order. The
// helpers run on the run's pool; a stop ends every digest under way.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/TaskPool.h"
#include "support/FileDigests.h"

namespace quarnel {

class TDigestAhead {
public:
    // paths[i] is the file of entry i, or empty for an entry never asked for.
    // helpers is the number of tasks of pool that work ahead (0: none).
    // strong[i], when there, asks for entry i's strong digest from the same read.
    TDigestAhead(std::vector<std::string> paths, TTaskPool& pool, unsigned helpers = DefaultHelpers(),
                 std::stop_token stop = {}, std::vector<bool> strong = {});
    // Waits for its helpers.
    ~TDigestAhead();
    TDigestAhead(const TDigestAhead&) = delete;
    TDigestAhead& operator=(const TDigestAhead&) = delete;

    // DigestToHex(DigestFile(paths[i])): a helper's result when it has one,
    // otherwise computed here. Entries are taken in rising order. Raises
    // ECancelled once a stop is requested.
    std::string Take(size_t index);
    // After Take(index): the entry's strong digest, when it was asked for
    // and the file was read whole; empty otherwise.
    const std::string& TakenStrong(size_t index) const { return slots_[index].digests.strong; }

    static unsigned DefaultHelpers();

private:
    enum : uint32_t { kFree, kClaimed, kDone };
    struct TSlot {
        std::atomic<uint32_t> state{kFree};
        TFileDigests digests;
    };

    void Help();
    // Digests entry index unless it needs none or another thread has it.
    void Work(size_t index);
    bool Claim(size_t index);
    TFileDigests Digests(size_t index) const;

    std::vector<std::string> paths_;
    std::vector<bool> strong_;
    std::unique_ptr<TSlot[]> slots_;
    std::atomic<size_t> next_{0};
    // Helpers stay within a window past the entry last taken, so a run that
    // ends early has not read far ahead.
    std::atomic<size_t> taken_{0};
    std::atomic<bool> stop_{false};
    const std::stop_token runStop_;
    std::vector<TTaskPool::THandle> helpers_;
};

}  // namespace quarnel
