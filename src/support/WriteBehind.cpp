/*
 * Double-buffers writes. The caller fills a 1 MiB piece, and Hand queues it, waiting while four
 * are queued, then goes on in a spare buffer or a fresh one. Drain runs once on a pool worker: it
 * writes the queued pieces to the target in order and keeps their buffers as spares. Finish hands
 * the last partial piece, closes, and waits for the queue to empty. The destructor sets abandoned_
 * so that Drain stops without writing the rest. A target failure is kept and rethrown by the next
 * Hand or Finish.
 */
#include "support/WriteBehind.h"

#include <algorithm>

namespace quarnel {

namespace {

constexpr size_t kPiece = size_t{1} << 20;
// Pieces on their way at most: enough to ride out a slow write, little memory.
constexpr size_t kQueued = 4;

}  // namespace

TWriteBehind::TWriteBehind(TStream& target, TTaskPool& pool) : target_(target) {
    filling_.reserve(kPiece);
    drained_ = pool.Submit([this] { Drain(); });
}

TWriteBehind::~TWriteBehind() {
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
    drained_.Wait();
}

int32_t TWriteBehind::Write(const void* buffer, int32_t count) {
    const char* bytes = static_cast<const char*>(buffer);
    for (int32_t left = count; left > 0;) {
        const auto piece = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(left), kPiece - filling_.size()));
        filling_.insert(filling_.end(), bytes, bytes + piece);
        bytes += piece;
        left -= piece;
        if (filling_.size() == kPiece) Hand();
    }
    return count;
}

void TWriteBehind::Finish() {
    if (!filling_.empty()) Hand();
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    // Drain pops a piece only after the target has taken it, so an empty queue means every byte
    // has arrived.
    changed_.wait(lock, [this] { return queued_.empty() || failure_; });
    RaiseFailure();
}

void TWriteBehind::Hand() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kQueued || failure_; });
    RaiseFailure();
    queued_.push_back(std::move(filling_));
    if (spare_.empty()) {
        filling_ = {};
        filling_.reserve(kPiece);
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
}

void TWriteBehind::Drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || closed_ || abandoned_; });
        // Closed with nothing queued is the normal end. Abandoned ends the loop even with pieces
        // still queued.
        if (abandoned_ || queued_.empty()) return;
        // The reference stays valid while unlocked: only this thread pops from the deque, and
        // Hand's push_back leaves references to existing elements intact.
        std::vector<char>& piece = queued_.front();
        lock.unlock();
        try {
            target_.WriteBuffer(piece.data(), static_cast<int32_t>(piece.size()));
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        piece.clear();
        spare_.push_back(std::move(piece));
        queued_.pop_front();
        changed_.notify_all();
    }
}

void TWriteBehind::RaiseFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace quarnel
