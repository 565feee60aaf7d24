#include "update/TransfersAhead.h"

#include <algorithm>

namespace quarnel {

TTransfersAhead::TTransfersAhead(TTransferEngine& engine, std::vector<TItem> items, size_t maxTransfers,
                                 int64_t maxBytesAhead, TStarted started)
    : engine_(engine),
      items_(std::move(items)),
      onStart_(std::move(started)),
      transfers_(items_.size()),
      started_(items_.size()),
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
    // The items the walk has passed leave the window, and index, the walk's
    // own from now on, no longer counts as ahead.
    for (size_t i = walk_; i < index && i < next_; ++i) {
        if (started_[i] && --files_[items_[i].file] == 0) files_.erase(items_[i].file);
    }
    for (size_t i = walk_ + 1; i <= index && i < next_; ++i) {
        if (started_[i]) bytesAhead_ -= items_[i].size;
    }
    walk_ = index;
    next_ = std::max(next_, index);
    StartAhead();
    return std::move(transfers_[index]);
}

void TTransfersAhead::StartAhead() {
    std::erase_if(running_, [](const std::shared_ptr<TTransfer>& transfer) { return transfer->Done(); });
    for (; next_ < items_.size(); ++next_) {
        const TItem& item = items_[next_];
        if (!item.wanted) continue;
        // The walk's own item starts whatever the bounds.
        if (next_ > walk_) {
            if (running_.size() >= maxTransfers_ || bytesAhead_ + item.size > maxBytesAhead_) break;
            // Its file is the walk's or another's on the way: it waits until
            // the walk has taken that one's file away.
            if (files_.contains(item.file)) break;
            bytesAhead_ += item.size;
        }
        Start(next_);
    }
}

void TTransfersAhead::Start(size_t index) {
    const TItem& item = items_[index];
    transfers_[index] = engine_.Fetch({item.url, item.file, item.limit, true});
    started_[index] = true;
    ++files_[item.file];
    running_.push_back(transfers_[index]);
    if (onStart_) onStart_(index, transfers_[index]);
}

}  // namespace quarnel
