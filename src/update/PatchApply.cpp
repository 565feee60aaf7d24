/*
 * Turns a patch stream into the new file one frame at a time. FramesOf makes a whole patch a
 * single frame over the whole base, and FramesFit checks a patch's frames before the patch is
 * taken. ApplyPatch reads each frame's window from the base into one reused buffer and gives it to
 * the Zstd decoder, which writes the output. Before it reads anything, ApplyPatch takes its
 * largest frame's window plus output from a process-wide budget, and gives that back when it
 * returns or throws. Cancellation is checked before each frame and in each decoded piece.
 */
#include "update/PatchApply.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"

namespace quarnel {

namespace {

// Patches applied at once share this many bytes of windows and what they
// make; one that needs more than all of it runs alone.
class TPatchMemory {
public:
    // 512 MiB, the same figure as kMaxPatchFrameHeld, so a frame that FramesFit accepts never asks
    // for more than the whole budget.
    static constexpr int64_t kBudget = int64_t(512) << 20;

    // A request above the budget is clamped to it: it waits until all other holders have released,
    // then takes everything. If stop is requested while the budget is short, the wait returns
    // false.
    TPatchMemory(int64_t bytes, std::stop_token stop) : bytes_(std::min(bytes, kBudget)) {
        std::unique_lock lock(mutex_);
        if (!room_.wait(lock, stop, [this] { return free_ >= bytes_; })) throw ECancelled("cancelled");
        free_ -= bytes_;
    }
    // Every waiter is woken because waiters need different amounts; waking one could pick a waiter
    // that still does not fit while another would.
    ~TPatchMemory() {
        const std::lock_guard lock(mutex_);
        free_ += bytes_;
        room_.notify_all();
    }
    TPatchMemory(const TPatchMemory&) = delete;
    TPatchMemory& operator=(const TPatchMemory&) = delete;

private:
    const int64_t bytes_;
    // These are shared by every instance in the process; free_ starts at the whole budget.
    static inline std::mutex mutex_;
    static inline std::condition_variable_any room_;
    static inline int64_t free_ = kBudget;
};

// Whether every range of the frame's window lies inside a base of baseSize
// bytes, and they make its window's length.
bool InsideBase(const TPatchSegment& frame, int64_t baseSize) {
    int64_t total = 0;
    for (const TBaseRange& range : WindowRanges(frame)) {
        // Comparing length with baseSize - offset avoids overflowing offset + length. For a base
        // of 100, offset 90 with length 20 fails because 20 > 10.
        if (range.offset < 0 || range.length < 0 || range.offset > baseSize || range.length > baseSize - range.offset)
            return false;
        total += range.length;
    }
    return total == frame.windowLength;
}

std::string FrameName(size_t index, size_t count) {
    return "frame " + std::to_string(index + 1) + " of " + std::to_string(count);
}

}  // namespace

std::vector<TPatchSegment> FramesOf(const TPatchEntry& patch, int64_t baseSize, int64_t targetSize) {
    if (!patch.segments.empty()) return patch.segments;
    return {{0, baseSize, targetSize, patch.size, {}}};
}

// Rejects negative lengths, empty frames, frames holding more than kMaxPatchFrameHeld and windows
// outside the base. The outputs must add up to exactly targetSize, and an empty list never fits,
// even for a targetSize of 0.
bool FramesFit(const std::vector<TPatchSegment>& frames, int64_t baseSize, int64_t targetSize) {
    int64_t made = 0;
    for (const TPatchSegment& frame : frames) {
        if (frame.windowLength < 0 || frame.outputLength < 0 || frame.size <= 0 ||
            frame.windowLength + frame.outputLength > kMaxPatchFrameHeld || !InsideBase(frame, baseSize))
            return false;
        made += frame.outputLength;
    }
    return !frames.empty() && made == targetSize;
}

TPatchApplied ApplyPatch(const std::string& basePath, const std::vector<TPatchSegment>& frames, TStream& patch,
                         TStream& output, std::stop_token stop, const TPatchProgress& progress) {
    // Frames run one after another, so only the largest frame is reserved. Frames of (window 100,
    // output 50) and (30, 200) reserve 230.
    int64_t need = 0;
    for (const TPatchSegment& frame : frames) need = std::max(need, frame.windowLength + frame.outputLength);
    const TPatchMemory held(need, stop);
    TFileStream base(basePath, fmOpenRead | fmShareDenyWrite);
    const int64_t baseSize = base.Size();
    TPatchApplied applied;
    // One window buffer for every frame, as large as the largest window.
    std::string window;
    for (size_t i = 0; i < frames.size(); ++i) {
        const TPatchSegment& frame = frames[i];
        if (stop.stop_requested()) throw ECancelled("cancelled");
        // Windows are checked again against the base as it is opened now, not the size the frames
        // were fitted to.
        if (frame.windowLength < 0 || !InsideBase(frame, baseSize))
            throw EPatchBroken(FrameName(i, frames.size()) + " reads past the end of \"" + basePath + "\"");
        // The window's ranges, one after another: what the frame was made against.
        window.resize(static_cast<size_t>(frame.windowLength));
        size_t done = 0;
        for (const TBaseRange& range : WindowRanges(frame)) {
            base.SetPosition(range.offset);
            // ReadBuffer takes an int32_t count, so a range is read in pieces of at most 1 GiB. A
            // 3 GiB range takes three reads.
            for (const size_t end = done + static_cast<size_t>(range.length); done < end;) {
                const int32_t count = static_cast<int32_t>(std::min<size_t>(end - done, size_t(1) << 30));
                base.ReadBuffer(window.data() + done, count);
                done += static_cast<size_t>(count);
            }
        }
        // A digest is kept only when the frame lists one. It is fed every piece the decoder passes
        // to the callback.
        std::optional<TStrongDigest> digest;
        if (!frame.digest.empty()) digest.emplace();
        size_t decoder = 0;
        try {
            decoder = DecodeZstdPatch(window, patch, frame.size, output, frame.outputLength,
                                      [&](const char* data, size_t count) {
                                          if (stop.stop_requested()) throw ECancelled("cancelled");
                                          if (digest) digest->Update(data, count);
                                          if (progress) progress(patch);
                                      });
        } catch (const EZstdError& e) {
            // A frame that does not decode may still be one whose bytes are
            // not the ones listed: the digest tells which.
            throw EPatchBroken(FrameName(i, frames.size()) + ": " + e.Message());
        }
        if (digest && digest->Hex() != frame.digest)
            throw EPatchBroken(FrameName(i, frames.size()) + " is not the one the release lists");
        // Capacity is counted rather than size, because a later, smaller window keeps the
        // allocation of the largest one.
        applied.heldBytes = std::max(applied.heldBytes, static_cast<int64_t>(window.capacity() + decoder));
    }
    // After the last frame the patch must be at its end; even one more byte means data no frame
    // accounts for.
    char extra;
    if (patch.Read(&extra, 1) != 0) throw EPatchBroken("the patch holds more than its frames");
    return applied;
}

}  // namespace quarnel
