// Downloads the archives of a queue ahead of the walk that installs them in
// order: while the walk waits for one archive, the next ones are already on
// their way, within a bound on the transfers at once and on the bytes staged
// ahead of the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/TransferEngine.h"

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

    TTransfersAhead(TTransferEngine& engine, std::vector<TItem> items, size_t maxTransfers, int64_t maxBytesAhead);
    // Cancels every transfer the walk has not taken: the walk stopped.
    ~TTransfersAhead();
    TTransfersAhead(const TTransfersAhead&) = delete;
    TTransfersAhead& operator=(const TTransfersAhead&) = delete;

    // The transfer of item index, started now if it was not; the items are
    // taken in rising order. Starts the ones after it that the bounds allow.
    std::shared_ptr<TTransfer> Take(size_t index);

private:
    TTransferEngine& engine_;
    std::vector<TItem> items_;
    std::vector<std::shared_ptr<TTransfer>> transfers_;
    const size_t maxTransfers_;
    const int64_t maxBytesAhead_;
    // Items below it have been started (or are never fetched).
    size_t next_ = 0;
};

}  // namespace quarnel
