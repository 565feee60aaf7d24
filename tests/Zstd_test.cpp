/*
 * Tests the strong digest and the zstd helpers. The strong digest must agree with a fixed value
 * and give the same result whether fed in pieces or whole. A compressed stream must unpack
 * exactly, even when read 7 bytes at a time, and anything that is not one whole frame must be
 * refused. Patches made from a base must rebuild their target and refuse a wrong base, damaged or
 * cut patch bytes, or a wrong expected size.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/Checks.h"
#include "support/MemoryStream.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

std::string Compressed(const std::string& data) {
    MemoryStream source(data), packed;
    // Compression level 3 throughout, the same level the patch tests use.
    CompressZstd(source, packed, 3);
    return packed.Data();
}

// Reads a source a few bytes at a time, as a slow download hands them over.
class Trickle : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    int32_t Read(void* buffer, int32_t count) override { return MemoryStream::Read(buffer, std::min(count, 7)); }
};

}  // namespace

TEST(StrongDigest, IsBlake2b256) {
    EXPECT_EQ(StrongDigestOf(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    TStrongDigest pieces;
    pieces.Update("ab", 2);
    pieces.Update("c", 1);
    // Two updates of "ab" and "c" must give the same hex as one call over "abc".
    EXPECT_EQ(pieces.Hex(), StrongDigestOf("abc"));
}

TEST(ZstdCopy, RoundTripsInAnyPiecesAndRefusesWhatIsNotOneWholeFrame) {
    // 300000 bytes that do not compress, followed by 200000 that compress to almost nothing.
    const std::string data = Noise(300000, 1) + std::string(200000, 'x');
    const std::string packed = Compressed(data);
    Trickle source(packed);
    MemoryStream out;
    int64_t progressCalls = 0;
    CopyZstdUnpacked(source, out, [&](TStream&) { ++progressCalls; });
    EXPECT_EQ(out.Data(), data);
    // More than one callback shows progress is reported during the copy and not only at its end.
    EXPECT_GT(progressCalls, 1);

    const struct {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"empty", ""},
        {"cut short", packed.substr(0, packed.size() / 2)},
        {"last byte missing", packed.substr(0, packed.size() - 1)},
        {"trailing bytes", packed + "junk"},
        {"not zstd", "BZh91AY&SY" + std::string(100, 'a')},
    };
    for (const auto& c : broken) {
        MemoryStream in(c.bytes), sink;
        // Each broken input must end in EZstdError, whether it is short, cut, padded or of another
        // format.
        EXPECT_THROW(CopyZstdUnpacked(in, sink), EZstdError) << c.what;
    }
}

TEST(ZstdPatch, MakesTheTargetFromItsBaseWithFewBytesForWhatTheyShare) {
    const std::string base = Noise(1 << 20, 2);
    // Inserted near the start: everything after it has moved.
    const std::string target = base.substr(0, 1000) + Noise(5000, 3) + base.substr(1000);
    const std::string patch = MakeZstdPatch(base, target, 3);
    // The 5000 inserted noise bytes cannot shrink, so under 8000 leaves less than 3000 bytes for
    // the whole 1 MiB the two files share.
    EXPECT_LT(patch.size(), 8000u);
    // The third argument is the size the result must have, here target.size().
    EXPECT_EQ(ApplyZstdPatch(base, patch, static_cast<int64_t>(target.size())), target);

    // An empty base and an empty target are files too.
    EXPECT_EQ(ApplyZstdPatch("", MakeZstdPatch("", "new", 3), 3), "new");
    // An empty target from a 1 MiB base must still give a patch that applies to an empty result
    // with size 0.
    EXPECT_EQ(ApplyZstdPatch(base, MakeZstdPatch(base, "", 3), 0), "");
}

TEST(ZstdPatch, RefusesAnotherBaseADamagedPatchOrAnotherSize) {
    const std::string base = Noise(200000, 4);
    // The target reuses the base from offset 50000 on, so a base cut to 100000 bytes lacks most of
    // what the patch refers to.
    const std::string target = base.substr(50000) + Noise(3000, 5);
    const std::string patch = MakeZstdPatch(base, target, 3);
    std::string damaged = patch;
    // XOR with 0x55 flips four bits of the middle byte.
    damaged[damaged.size() / 2] ^= 0x55;
    const int64_t size = static_cast<int64_t>(target.size());
    EXPECT_THROW(ApplyZstdPatch(Noise(200000, 6), patch, size), EZstdError) << "another base";
    EXPECT_THROW(ApplyZstdPatch(base.substr(0, 100000), patch, size), EZstdError) << "a cut base";
    EXPECT_THROW(ApplyZstdPatch(base, damaged, size), EZstdError) << "damaged";
    EXPECT_THROW(ApplyZstdPatch(base, patch.substr(0, patch.size() - 10), size), EZstdError) << "cut short";
    // The right base and patch with an expected size one too large must still be refused.
    EXPECT_THROW(ApplyZstdPatch(base, patch, size + 1), EZstdError) << "another size";
    EXPECT_THROW(ApplyZstdPatch(base, "", size), EZstdError) << "empty";
}
