/*
 * Counts a download queue's bytes for reports. Started registers a transfer's byte counter, and
 * Handled credits the entry's full size once and drops the counter. Report adds the handled bytes
 * to the highest clamped count seen from each transfer still on its way.
 */
#include "update/QueueProgress.h"

#include <algorithm>
#include <numeric>

namespace quarnel {

TQueueProgress::TQueueProgress(std::vector<int64_t> sizes)
    : sizes_(std::move(sizes)),
      queued_(std::accumulate(sizes_.begin(), sizes_.end(), int64_t{0})),
      received_(sizes_.size()),
      seen_(sizes_.size()) {}

void TQueueProgress::Started(size_t index, std::function<int64_t()> received) {
    // An index out of range, or one whose counter is still held, is ignored, so it is listed in
    // onTheWay_ only once.
    if (index >= sizes_.size() || received_[index]) return;
    received_[index] = std::move(received);
    onTheWay_.push_back(index);
}

void TQueueProgress::InHand(std::string file) {
    inHand_ = std::move(file);
}

void TQueueProgress::Handled(size_t index) {
    // A seen_ of -1 marks an entry as handled, so a second Handled does not count its size twice.
    if (index >= sizes_.size() || seen_[index] < 0) return;
    handledBytes_ += sizes_[index];
    ++handled_;
    // Handled for good: its transfer no longer counts.
    seen_[index] = -1;
    received_[index] = {};
    std::erase(onTheWay_, index);
}

TRunProgressReport TQueueProgress::Report() {
    int64_t done = handledBytes_;
    for (const size_t index : onTheWay_) {
        // Counts are clamped to 0 and the entry's size, and the highest one is kept. A counter
        // that drops from 80 to 10 when it starts over still counts 80.
        seen_[index] = std::max(seen_[index], std::clamp<int64_t>(received_[index](), 0, sizes_[index]));
        done += seen_[index];
    }
    TRunProgressReport report;
    report.phase = TRunPhase::Downloading;
    report.file = inHand_;
    report.filesDone = handled_;
    report.filesQueued = static_cast<int32_t>(sizes_.size());
    report.bytesDone = done;
    report.bytesQueued = queued_;
    return report;
}

}  // namespace quarnel
