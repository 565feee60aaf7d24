#include "publish/PatchSegments.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <map>
#include <mutex>

#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "publish/Parallel.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"

namespace quarnel {

namespace {

// A point in a file chosen by the bytes before it alone, so that the same
// content gives the same anchors wherever it has moved; key names those bytes.
struct TAnchor {
    uint64_t key = 0;
    int64_t offset = 0;
    auto operator<=>(const TAnchor&) const = default;
};

// The gear table of the rolling hash: fixed, so builds agree with each other.
const std::array<uint64_t, 256>& Gear() {
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> values{};
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t& value : values) {
            // splitmix64
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            value = z ^ (z >> 31);
        }
        return values;
    }();
    return table;
}

// The anchors of a file, about one per spacing bytes (a power of two): where
// the top bits of a rolling hash of the 64 bytes before are all zero.
std::vector<TAnchor> AnchorsOf(const std::string& path, int64_t spacing) {
    const std::array<uint64_t, 256>& gear = Gear();
    const int bits = std::bit_width(static_cast<uint64_t>(spacing)) - 1;
    const uint64_t mask = bits > 0 ? ~uint64_t(0) << (64 - bits) : 0;
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    std::vector<TAnchor> anchors;
    std::vector<unsigned char> piece(size_t(1) << 20);
    uint64_t hash = 0;
    int64_t offset = 0;
    for (int32_t count; (count = file.Read(piece.data(), static_cast<int32_t>(piece.size()))) > 0;) {
        for (int32_t i = 0; i < count; ++i) {
            hash = (hash << 1) + gear[piece[static_cast<size_t>(i)]];
            if ((hash & mask) == 0 && offset + i >= 64) anchors.push_back({hash, offset + i + 1});
        }
        offset += count;
    }
    return anchors;
}

// The length bytes of file at offset.
std::string ReadAt(TFileStream& file, int64_t offset, int64_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    file.SetPosition(offset);
    for (size_t done = 0; done < bytes.size();) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, size_t(1) << 30));
        file.ReadBuffer(bytes.data() + done, count);
        done += static_cast<size_t>(count);
    }
    return bytes;
}

struct TFramePlan {
    // In order of offset, apart from each other.
    std::vector<TBaseRange> window;
    int64_t sliceOffset = 0;
    int64_t sliceLength = 0;
};

// The one stretch of window bytes of a base of baseSize that holds the most
// of the offsets found (sorted), centred on them; or, with none found, the
// one centred on center.
TBaseRange DensestWindow(const std::vector<int64_t>& found, int64_t center, int64_t window, int64_t baseSize,
                         size_t& covered) {
    covered = 0;
    if (!found.empty()) {
        size_t bestFrom = 0, bestTo = 0;
        for (size_t from = 0, to = 0; from < found.size(); ++from) {
            while (to < found.size() && found[to] < found[from] + window) ++to;
            if (to - from > bestTo - bestFrom) bestFrom = from, bestTo = to;
        }
        center = (found[bestFrom] + found[bestTo - 1]) / 2;
        covered = bestTo - bestFrom;
    }
    return {std::clamp<int64_t>(center - window / 2, 0, baseSize - window), window};
}

// A slice whose content came from places farther apart than one window (a
// block of it inserted from all over the old file) is made from several
// ranges of the base: one around each stretch where its anchors are found,
// those with the most anchors first, within window bytes in all; what room is
// left widens them evenly, for content the anchors did not sample. A slice
// whose anchors one stretch holds nearly all of keeps that one window, which
// every launcher that takes frames reads.
std::vector<TBaseRange> WindowOf(const std::vector<int64_t>& found, int64_t center, int64_t spacing, int64_t window,
                                 int64_t baseSize) {
    size_t covered = 0;
    const TBaseRange one = DensestWindow(found, center, window, baseSize, covered);
    if (covered * 10 >= found.size() * 9) return {one};
    // Anchors this close belong to one stretch of content; each side gets
    // room for the content before its first anchor and after its last.
    const int64_t gap = 16 * spacing, pad = 2 * spacing;
    struct TStretch {
        int64_t from, to;
        size_t anchors;
    };
    std::vector<TStretch> stretches;
    for (const int64_t offset : found) {
        if (!stretches.empty() && offset - stretches.back().to <= gap) {
            stretches.back().to = offset;
            ++stretches.back().anchors;
        } else {
            stretches.push_back({offset, offset, 1});
        }
    }
    std::ranges::stable_sort(stretches, std::greater<>(), &TStretch::anchors);
    std::vector<TBaseRange> chosen;
    int64_t used = 0;
    for (const TStretch& stretch : stretches) {
        const int64_t from = std::max<int64_t>(0, stretch.from - pad), to = std::min(baseSize, stretch.to + pad);
        if (used + (to - from) > window) continue;
        chosen.push_back({from, to - from});
        used += to - from;
    }
    if (chosen.empty()) return {one};
    const int64_t widen = (window - used) / static_cast<int64_t>(2 * chosen.size());
    for (TBaseRange& range : chosen) {
        const int64_t from = std::max<int64_t>(0, range.offset - widen);
        range.length = std::min(baseSize, range.offset + range.length + widen) - from;
        range.offset = from;
    }
    // In order of offset, overlaps joined.
    std::ranges::sort(chosen, {}, &TBaseRange::offset);
    std::vector<TBaseRange> ranges;
    for (const TBaseRange& range : chosen) {
        if (!ranges.empty() && range.offset <= ranges.back().offset + ranges.back().length) {
            TBaseRange& last = ranges.back();
            last.length = std::max(last.length, range.offset + range.length - last.offset);
        } else {
            ranges.push_back(range);
        }
    }
    return ranges;
}

// For each slice of the target, the window of the base where most of its
// anchors are found. Content that repeats in the base is taken from the
// place nearest to where the content before it came from, so the windows
// follow the content through insertions and deletions.
std::vector<TFramePlan> PlanFrames(const std::string& basePath, const std::string& targetPath,
                                   const TSegmenting& segmenting) {
    const int64_t baseSize = FileSize(basePath), targetSize = FileSize(targetPath);
    const int64_t spacing = std::clamp<int64_t>(std::bit_floor(static_cast<uint64_t>(segmenting.slice / 1024)), 64, 4096);
    std::vector<TAnchor> base = AnchorsOf(basePath, spacing);
    std::ranges::sort(base);
    const std::vector<TAnchor> target = AnchorsOf(targetPath, spacing);
    const int64_t window = std::min(segmenting.window, baseSize);

    std::vector<TFramePlan> plans;
    int64_t delta = 0;  // where the content before came from, less where it is now
    auto next = target.begin();
    for (int64_t slice = 0; slice < targetSize; slice += segmenting.slice) {
        const int64_t length = std::min(segmenting.slice, targetSize - slice);
        std::vector<int64_t> found;
        for (; next != target.end() && next->offset < slice + length; ++next) {
            const auto first = std::ranges::lower_bound(base, TAnchor{next->key, INT64_MIN});
            if (first == base.end() || first->key != next->key) continue;
            const auto last = std::ranges::upper_bound(base, TAnchor{next->key, INT64_MAX});
            // The occurrence nearest to where the content would be, had it not moved since.
            const int64_t expected = next->offset + delta;
            auto nearest = std::lower_bound(first, last, TAnchor{next->key, expected});
            if (nearest == last || (nearest != first && expected - std::prev(nearest)->offset < nearest->offset - expected))
                nearest = std::prev(nearest);
            delta = nearest->offset - next->offset;
            found.push_back(nearest->offset);
        }
        std::ranges::sort(found);
        plans.push_back({WindowOf(found, slice + delta + length / 2, spacing, window, baseSize), slice, length});
    }
    return plans;
}

}  // namespace

std::vector<TPatchSegment> MakeSegmentedPatch(const std::string& basePath, const std::string& targetPath,
                                              TStagedFile& out, const TSegmenting& segmenting, unsigned threads) {
    const std::vector<TFramePlan> plans = PlanFrames(basePath, targetPath, segmenting);
    std::vector<TPatchSegment> frames(plans.size());
    // The frames are written in order as they are made; those made ahead of
    // their turn wait in memory, a few at most.
    std::mutex written;
    std::map<size_t, std::string> ahead;
    size_t turn = 0;
    ParallelFor(plans.size(), threads, [&](size_t i) {
        const TFramePlan& plan = plans[i];
        std::string frame;
        {
            TFileStream base(basePath, fmOpenRead | fmShareDenyWrite);
            TFileStream target(targetPath, fmOpenRead | fmShareDenyWrite);
            std::string window;
            for (const TBaseRange& range : plan.window) window += ReadAt(base, range.offset, range.length);
            const std::string slice = ReadAt(target, plan.sliceOffset, plan.sliceLength);
            frame = MakeZstdPatch(window, slice, segmenting.level);
            frames[i].windowOffset = plan.window.front().offset;
            frames[i].windowLength = static_cast<int64_t>(window.size());
        }
        if (plan.window.size() > 1) frames[i].ranges = plan.window;
        frames[i].outputLength = plan.sliceLength;
        frames[i].size = static_cast<int64_t>(frame.size());
        frames[i].digest = StrongDigestOf(frame);
        const std::lock_guard lock(written);
        ahead.emplace(i, std::move(frame));
        for (auto first = ahead.begin(); first != ahead.end() && first->first == turn; first = ahead.begin()) {
            out.Write(first->second.data(), first->second.size());
            ahead.erase(first);
            ++turn;
        }
    });
    return frames;
}

}  // namespace quarnel
