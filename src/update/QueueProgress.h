// The bytes of a download queue that have come, for the run's progress
// reports: each entry counts what its transfer has written so far, ahead of
// the walk too, up to its source's size, and that whole size once it has
// been handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/RunProgress.h"

namespace quarnel {

class TQueueProgress {
public:
    // The entries' sizes on the wire: what each one's source brings.
    explicit TQueueProgress(std::vector<int64_t> sizes);

    // Entry index's transfer has started; received tells the bytes it has
    // written so far (they go back when it starts over).
    void Started(size_t index, std::function<int64_t()> received);
    // The walk has reached the entry named file.
    void InHand(std::string file);
    // Entry index has come whole and is being put in place: it counts in full.
    void Handled(size_t index);

    // A report of the downloads as they stand.
    TRunProgressReport Report();

private:
    std::vector<int64_t> sizes_;
    int64_t queued_ = 0;
    // Per entry: its transfer while it is on its way, and the most it has
    // been seen to have (a transfer that starts over counts no less).
    std::vector<std::function<int64_t()>> received_;
    std::vector<int64_t> seen_;
    std::vector<size_t> onTheWay_;
    int64_t handledBytes_ = 0;
    int32_t handled_ = 0;
    std::string inHand_;
};

}  // namespace quarnel
