#include "update/TransfersAhead.h"

#include <algorithm>

namespace quarnel {

TTransfersAhead::TTransfersAhead(TTransferEngine& engine, std::vector<TItem> items, size_t maxTransfers,
                                 int64_t maxBytesAhead)
    : engine_(engine),
      items_(std::move(items)),
      transfers_(items_.size()),
      maxTransfers_(std::max<size_t>(1, maxTransfers)),
      maxBytesAhead_(maxBytesAhead) {}

TTransfersAhead::~TTransfersAhead() {
    for (size_t i = 0; i < transfers_.size(); ++i) {
        if (!transfers_[i]) continue;
        transfers_[i]->Cancel();
        // One that had ended already kept its file whole.
        if (transfers_[i]->Done()) ForgetUnlessResumable(items_[i].file);
    }
}

std::shared_ptr<TTransfer> TTransfersAhead::Take(size_t index) {
    // The window is the items from index on that are started: the walk's own
    // always, then those after it while the bounds hold. Two items of one
    // file never download at once: the later one waits until the walk has
    // taken the earlier one's file away.
    int64_t bytesAhead = 0;
    size_t inFlight = 0;
    for (size_t i = index; i < next_; ++i) {
        if (!transfers_[i]) continue;
        ++inFlight;
        if (i > index) bytesAhead += items_[i].size;
    }
    for (next_ = std::max(next_, index); next_ < items_.size(); ++next_) {
        const TItem& item = items_[next_];
        if (!item.wanted) continue;
        if (next_ > index) {
            if (inFlight >= maxTransfers_ || bytesAhead + item.size > maxBytesAhead_) break;
            const bool sameFile = std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(index),
                                              items_.begin() + static_cast<std::ptrdiff_t>(next_),
                                              [&](const TItem& other) { return other.file == item.file; });
            if (sameFile) break;
            bytesAhead += item.size;
        }
        transfers_[next_] = engine_.Fetch({item.url, item.file, item.limit, true});
        ++inFlight;
    }
    return std::move(transfers_[index]);
}

}  // namespace quarnel
