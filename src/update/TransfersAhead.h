// Downloads the archives of a queue ahead of the walk that installs them in
// order: while the walk waits for one archive, the next ones are already on
// their way, within a bound on the transfers at once and on the bytes staged
// ahead of the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/TransferEngine.h"

namespace quarnel {

class TTransfersAhead {
public:
    struct TItem {
        std::string url;
        // Where the archive is downloaded to, kept for later when it breaks.
        std::string file;
        int64_t limit = 0;
        // What it counts against the bytes ahead.
        int64_t size = 0;
        // An item the walk will refuse is never fetched.
        bool wanted = false;
    };

    // Told of each transfer as it starts, with its item's index.
    using TStarted = std::function<void(size_t index, const std::shared_ptr<TTransfer>& transfer)>;

    TTransfersAhead(TTransferEngine& engine, std::vector<TItem> items, size_t maxTransfers, int64_t maxBytesAhead,
                    TStarted started = {});
    // Cancels every transfer the walk has not taken: the walk stopped.
    ~TTransfersAhead();
    TTransfersAhead(const TTransfersAhead&) = delete;
    TTransfersAhead& operator=(const TTransfersAhead&) = delete;

    // The transfer of item index, started now if it was not; the items are
    // taken in rising order. Starts the ones after it that the bounds allow.
    std::shared_ptr<TTransfer> Take(size_t index);
    // Starts what the bounds allow now that transfers may have ended: the
    // walk calls it while it waits, so that the line stays busy while one
    // large archive holds the walk.
    void StartAhead();

private:
    void Start(size_t index);

    TTransferEngine& engine_;
    std::vector<TItem> items_;
    TStarted onStart_;
    std::vector<std::shared_ptr<TTransfer>> transfers_;
    std::vector<bool> started_;
    const size_t maxTransfers_;
    const int64_t maxBytesAhead_;
    // The item the walk took last; the window runs from it to next_.
    size_t walk_ = 0;
    // Items below it have been started (or are never fetched).
    size_t next_ = 0;
    // The sizes of the started items after walk_.
    int64_t bytesAhead_ = 0;
    // The transfers not seen ended yet, taken or not: the ones at once.
    std::vector<std::shared_ptr<TTransfer>> running_;
    // How many started items from walk_ on download into each file: two
    // items of one file never download at once.
    std::unordered_map<std::string, int> files_;
};

}  // namespace quarnel
