#include <gtest/gtest.h>

#include <stop_token>

#include "publish/PatchSegments.h"
#include "support/Checks.h"
#include "support/MemoryStream.h"
#include "support/TempDir.h"
#include "support/Zstd.h"
#include "update/PatchApply.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

// Text-like bytes that compress and repeat: lines of words from a small
// vocabulary, so that the same stretch can be found in more than one place.
std::string Words(size_t size, unsigned seed) {
    static const char* const vocabulary[] = {"texture", "sound", "level", "mesh", "shader", "light", "actor",
                                             "door",    "key",   "map",   "node", "path",   "quest", "item"};
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245 + 12345;
        text += vocabulary[(seed >> 16) % std::size(vocabulary)];
        text += (seed >> 8) % 9 == 0 ? "\n" : " ";
        if ((seed >> 12) % 5 == 0) text += std::to_string(seed % 100000);
    }
    text.resize(size);
    return text;
}

constexpr TSegmenting kTiny{.wholeUpTo = 128 << 10, .slice = 128 << 10, .window = 192 << 10, .level = 9};

struct Patched {
    std::string bytes;
    std::vector<TPatchSegment> frames;
};

Patched MakeFrames(const TempDir& dir, const std::string& base, const std::string& target,
                   const TSegmenting& segmenting = kTiny) {
    dir.Write("base", base);
    dir.Write("target", target);
    Patched patched;
    {
        TStagedFile out(dir / "patch", dir / "patch.tmp");
        patched.frames = MakeSegmentedPatch(dir / "base", dir / "target", out, segmenting, 2);
        out.Commit();
    }
    patched.bytes = dir.Read("patch");
    return patched;
}

TPatchApplied Apply(const TempDir& dir, const std::vector<TPatchSegment>& frames, const std::string& patch,
                    std::string& made, std::stop_token stop = {}) {
    MemoryStream source(patch), output;
    const TPatchApplied applied = ApplyPatch(dir / "base", frames, source, output, stop);
    made = output.Data();
    return applied;
}

// The old file, and the new one with content inserted, content deleted and
// scattered blocks overwritten: each moves what follows it, or not.
struct Revision {
    std::string old = Words(1536 << 10, 1);
    std::string now;
    size_t introduced = 0;  // bytes of the new file found nowhere in the old
    Revision() {
        now = old;
        for (int i = 0; i < 20; ++i) now.replace(static_cast<size_t>(i) * 70001 + 3000, 4096, Noise(4096, 10 + i));
        now.insert(200000, Noise(100000, 2));
        now.erase(700000, 80000);
        introduced = 20 * 4096 + 100000;
    }
};

}  // namespace

TEST(SegmentedPatch, FramesFollowInsertedDeletedAndOverwrittenContentAndRemakeTheFileByteForByte) {
    TempDir dir;
    const Revision r;
    const Patched patch = MakeFrames(dir, r.old, r.now);
    ASSERT_GE(patch.frames.size(), 10u);
    int64_t listed = 0, made = 0;
    for (const TPatchSegment& frame : patch.frames) {
        listed += frame.size;
        made += frame.outputLength;
        EXPECT_LE(frame.outputLength, kTiny.slice);
        EXPECT_LE(frame.windowLength, kTiny.window);
    }
    EXPECT_EQ(listed, static_cast<int64_t>(patch.bytes.size()));
    EXPECT_EQ(made, static_cast<int64_t>(r.now.size()));
    // Windows that did not follow the moved content would leave most of
    // each frame to be compressed on its own, several times this.
    EXPECT_LT(patch.bytes.size(), r.introduced + r.introduced / 5 + patch.frames.size() * 1024);

    std::string result;
    Apply(dir, patch.frames, patch.bytes, result);
    EXPECT_TRUE(result == r.now) << "the new file differs";
    EXPECT_TRUE(FramesFit(patch.frames, static_cast<int64_t>(r.old.size()), static_cast<int64_t>(r.now.size())));

    // A new file smaller than one slice, from a base far larger: one frame, one window.
    const std::string small = r.old.substr(900000, 50000) + "tail";
    const Patched one = MakeFrames(dir, r.old, small);
    ASSERT_EQ(one.frames.size(), 1u);
    EXPECT_LT(one.bytes.size(), 1000u);
    Apply(dir, one.frames, one.bytes, result);
    EXPECT_TRUE(result == small);
}

// A slice put together from places of the old file farther apart than one
// window is made from a window of several ranges, one around each place,
// and costs next to nothing; the slices after it keep one window.
TEST(SegmentedPatch, ASliceFromFarApartPlacesIsMadeFromSeveralRangesOfTheOldFile) {
    TempDir dir;
    const std::string old = Noise(2 << 20, 7);
    std::string now;
    for (const size_t from : {1800000, 0, 1200000, 600000}) now += old.substr(from, 32 << 10);
    now += old.substr(300000, 256 << 10);
    const Patched patch = MakeFrames(dir, old, now);
    ASSERT_EQ(patch.frames.size(), 3u);
    const TPatchSegment& gathered = patch.frames[0];
    ASSERT_EQ(gathered.ranges.size(), 4u);
    int64_t held = 0;
    for (size_t i = 0; i < gathered.ranges.size(); ++i) {
        held += gathered.ranges[i].length;
        if (i > 0) {
            EXPECT_GT(gathered.ranges[i].offset, gathered.ranges[i - 1].offset + gathered.ranges[i - 1].length);
        }
    }
    EXPECT_EQ(gathered.windowLength, held);
    EXPECT_LE(held, kTiny.window);
    EXPECT_EQ(gathered.windowOffset, gathered.ranges[0].offset);
    // One window would hold one of the four places: the other three, noise,
    // would cost their size.
    EXPECT_LT(gathered.size, 4096);
    EXPECT_TRUE(patch.frames[1].ranges.empty());
    EXPECT_TRUE(patch.frames[2].ranges.empty());

    std::string result;
    const TPatchApplied applied = Apply(dir, patch.frames, patch.bytes, result);
    EXPECT_TRUE(result == now) << "the new file differs";
    EXPECT_LT(applied.heldBytes, 2 * (kTiny.window + kTiny.slice) + (1 << 20));

    // Ranges that are not where the frame was made from do not make the file.
    std::vector<TPatchSegment> moved = patch.frames;
    moved[0].ranges[1].offset += 1;
    EXPECT_THROW(Apply(dir, moved, patch.bytes, result), EPatchBroken);
}

TEST(SegmentedPatch, ADamagedMissingOrForeignFrameIsABrokenPatch) {
    TempDir dir;
    const Revision r;
    const Patched patch = MakeFrames(dir, r.old, r.now);
    ASSERT_GE(patch.frames.size(), 3u);
    const size_t second = static_cast<size_t>(patch.frames[0].size);
    const size_t secondSize = static_cast<size_t>(patch.frames[1].size);
    std::string flipped = patch.bytes;
    flipped[second + secondSize / 2] ^= 0x20;
    std::string withoutSecond = patch.bytes;
    withoutSecond.erase(second, secondSize);
    std::vector<TPatchSegment> outside = patch.frames;
    outside[1].windowOffset = static_cast<int64_t>(r.old.size()) - outside[1].windowLength + 1;
    std::vector<TPatchSegment> foreign = patch.frames;
    foreign[2].digest = foreign[1].digest;
    std::vector<TPatchSegment> shorter = patch.frames;
    shorter[1].outputLength -= 1;
    const struct {
        const char* what;
        std::string bytes;
        const std::vector<TPatchSegment>& frames;
    } cases[] = {
        {"a byte of a frame flipped", flipped, patch.frames},
        {"a frame missing", withoutSecond, patch.frames},
        {"the last frame cut short", patch.bytes.substr(0, patch.bytes.size() - 3), patch.frames},
        {"bytes past the last frame", patch.bytes + "x", patch.frames},
        {"a window past the base's end", patch.bytes, outside},
        {"a frame listed with another's digest", patch.bytes, foreign},
        {"a frame that makes more than listed", patch.bytes, shorter},
    };
    for (const auto& c : cases) {
        std::string result;
        EXPECT_THROW(Apply(dir, c.frames, c.bytes, result), EPatchBroken) << c.what;
    }
}

TEST(SegmentedPatch, ApplyingHoldsAboutOneWindowWhateverTheFileSize) {
    TempDir dir;
    const std::string old = Words(6 << 20, 3);
    std::string now = old;
    for (size_t at = 5000; at + 4096 < now.size(); at += 300007) now.replace(at, 4096, Noise(4096, static_cast<unsigned>(at)));
    const TSegmenting segmenting{.wholeUpTo = 64 << 10, .slice = 64 << 10, .window = 96 << 10, .level = 9};
    const Patched patch = MakeFrames(dir, old, now, segmenting);
    std::string result;
    const TPatchApplied applied = Apply(dir, patch.frames, patch.bytes, result);
    EXPECT_TRUE(result == now);
    // The window, the decoder's buffer of one frame's output and its pieces.
    EXPECT_GT(applied.heldBytes, segmenting.window);
    EXPECT_LT(applied.heldBytes, 2 * (segmenting.window + segmenting.slice) + (1 << 20));
    EXPECT_LT(applied.heldBytes, static_cast<int64_t>(now.size()) / 2);
}

TEST(SegmentedPatch, AStopEndsTheApplyingAtOnce) {
    TempDir dir;
    const Revision r;
    const Patched patch = MakeFrames(dir, r.old, r.now);
    std::stop_source stop;
    stop.request_stop();
    std::string result;
    EXPECT_THROW(Apply(dir, patch.frames, patch.bytes, result, stop.get_token()), ECancelled);
    EXPECT_EQ(result, "");
}

TEST(SegmentedPatch, FramesFitOnlyWhenTheyMakeTheFileFromInsideTheBase) {
    const std::vector<TPatchSegment> frames{{0, 100, 60, 10, {}}, {50, 50, 40, 10, {}}};
    EXPECT_TRUE(FramesFit(frames, 100, 100));
    EXPECT_FALSE(FramesFit(frames, 99, 100)) << "a window past the base's end";
    EXPECT_FALSE(FramesFit(frames, 100, 101)) << "frames that make less than the file";
    EXPECT_FALSE(FramesFit({}, 100, 0)) << "no frame";
    EXPECT_FALSE(FramesFit({{0, kMaxPatchFrameHeld, 1, 10, {}}}, kMaxPatchFrameHeld, 1)) << "a window too large to hold";
    // A window of ranges: each inside the base, their lengths the window's.
    const TPatchSegment ranged{10, 30, 100, 10, {}, {{10, 10}, {80, 20}}};
    EXPECT_TRUE(FramesFit({ranged}, 100, 100));
    EXPECT_FALSE(FramesFit({ranged}, 99, 100)) << "a range past the base's end";
    TPatchSegment miscounted = ranged;
    miscounted.windowLength = 20;
    EXPECT_FALSE(FramesFit({miscounted}, 100, 100)) << "ranges longer than the window";
    // A whole patch is one frame over the whole base.
    const std::vector<TPatchSegment> whole = FramesOf({"base", 42, {}}, 1000, 2000);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], (TPatchSegment{0, 1000, 2000, 42, {}}));
}
