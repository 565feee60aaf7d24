/*
 * Digests a list of files on pool helpers ahead of one thread that takes the results in rising
 * order. Each helper takes the next index from a shared counter and waits while that index lies a
 * window or more past the last entry taken. Each slot moves from kFree to kClaimed by
 * compare-exchange, so each entry is digested once, by whoever claims it first. The destructor
 * sets the stop flag and wakes helpers, then waits for all of them.
 */
#include "update/DigestAhead.h"

#include "platform/AddressWait.h"
#include "platform/Exceptions.h"

namespace quarnel {

namespace {

// How many entries past the last one taken a helper may start.
constexpr size_t kWindow = 64;

}  // namespace

unsigned TDigestAhead::DefaultHelpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    // One core is left for the thread that calls Take; a single core gives no helpers.
    return cores > 1 ? cores - 1 : 0;
}

TDigestAhead::TDigestAhead(std::vector<std::string> paths, TTaskPool& pool, unsigned helpers, std::stop_token stop,
                           std::vector<bool> strong)
    : paths_(std::move(paths)), strong_(std::move(strong)), slots_(std::make_unique<TSlot[]>(paths_.size())), runStop_(std::move(stop)) {
    // With fewer than two entries no helper is started and Take digests everything itself.
    if (paths_.size() < 2) return;
    for (unsigned i = 0; i < helpers; ++i) helpers_.push_back(pool.Submit([this] { Help(); }));
}

TDigestAhead::~TDigestAhead() {
    stop_ = true;
    // Changing taken_ lets a helper blocked in WaitWhileEquals return and see stop_.
    taken_.fetch_add(kWindow);
    WakeAll(taken_);
    for (TTaskPool::THandle& helper : helpers_) helper.Wait();
}

bool TDigestAhead::Claim(size_t index) {
    uint32_t expected = kFree;
    return slots_[index].state.compare_exchange_strong(expected, kClaimed);
}

void TDigestAhead::Help() {
    for (;;) {
        const size_t index = next_.fetch_add(1);
        if (index >= paths_.size()) return;
        // With taken 10, index 74 waits (74 >= 10 + 64) until taken reaches 11.
        for (size_t taken = taken_.load(); index >= taken + kWindow; taken = taken_.load()) {
            if (stop_) return;
            WaitWhileEquals(taken_, taken);
        }
        if (stop_) return;
        Work(index);
    }
}

void TDigestAhead::Work(size_t index) {
    // An empty path leaves the slot kFree; a later Take then claims and digests it itself.
    if (paths_[index].empty() || !Claim(index)) return;
    slots_[index].digests = Digests(index);
    slots_[index].state.store(kDone);
    WakeAll(slots_[index].state);
}

TFileDigests TDigestAhead::Digests(size_t index) const {
    return DigestsOfFile(paths_[index], index < strong_.size() && strong_[index], runStop_);
}

std::string TDigestAhead::Take(size_t index) {
    TSlot& slot = slots_[index];
    if (Claim(index)) {
        slot.digests = Digests(index);
    } else {
        // A helper has this entry. Sleeping until it is done would leave this
        // core idle, and the helpers would do all the work in turn; instead
        // digest unclaimed entries further on, within the same window.
        while (slot.state.load() != kDone) {
            size_t next = next_.load();
            // Stops stealing at the list's end or past this entry's window, then sleeps on the
            // slot.
            if (next >= paths_.size() || next >= index + kWindow) break;
            if (next_.compare_exchange_weak(next, next + 1)) Work(next);
        }
        while (slot.state.load() == kClaimed) WaitWhileEquals(slot.state, kClaimed);
    }
    // Storing index + 1 moves the window on and wakes helpers waiting for it.
    taken_.store(index + 1);
    WakeAll(taken_);
    // A digest cut short by the stop is no digest.
    if (runStop_.stop_requested()) throw ECancelled("cancelled");
    return DigestToHex(slot.digests.md5);
}

}  // namespace quarnel
