/*
 * Checks TBZDecompressionStream, which hands out the decompressed bytes of a bzip2 source TStream
 * through Read and forward-only seeking. Each test builds a deterministic payload with Payload and
 * compresses it with Bz2Compress, or writes it to a temporary file. It wraps the result in a
 * MemoryStream or TFileStream, reads it back with ReadAll or ReadExactly and compares with
 * SameBytes. Failures are expected as EBZDecompressionError carrying "error N" with the library's
 * code or "Invalid stream operation", or as EReadError, and ExpectRaises checks each exact
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/BZip2.h"
#include "support/Bz2Fixture.h"
#include "support/MemoryStream.h"
#include "support/TempDir.h"

using namespace quarnel;
using quarnel::test::Bz2Compress;
using quarnel::test::MemoryStream;

namespace {

// Read size used throughout; the expected read counts in the first test are worked out in units of
// it.
constexpr int32_t kPiece = 65536;

// Words and stray bytes from a fixed generator: compressible enough to be
// quick, varied enough that level 1 cuts it into several 100k blocks.
std::string Payload(size_t size, uint32_t seed = 1) {
    static const char* const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\t"};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        // Each step advances the seed and uses its top 16 bits, so a given seed always yields the
        // same payload.
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        // About one step in five appends a single byte cut from r >> 3, which can be any char
        // value including zero; the other steps append a word.
        if (r % 5 == 0) out += static_cast<char>(r >> 3);
        else out += words[r % 6];
    }
    // The last word may overshoot, so the string is cut back to exactly size; size 0 returns an
    // empty string.
    out.resize(size);
    return out;
}

// Reads in pieces of `piece` until a read yields 0; returns the bytes and
// the count of every read. Gives up on a stream that never ends.
std::string ReadAll(TStream& stream, std::vector<int32_t>* counts = nullptr, int32_t piece = kPiece) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    // Caps the output at 8 MiB, above every payload in this file, so only a stream that keeps
    // returning data ends up past the loop.
    while (out.size() < (8u << 20)) {
        const int32_t n = stream.Read(buffer.data(), piece);
        // The closing 0 is recorded too, so N bytes read in pieces of P give ceil(N/P) + 1
        // entries.
        if (counts) counts->push_back(n);
        if (n == 0) return out;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    // Non-fatal: the caller still gets the bytes read so far.
    ADD_FAILURE() << "no read yielded 0";
    return out;
}

// Names the first difference instead of printing both sides, which can be
// megabytes long.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << at;
}

// Expects a single Read to return all count bytes; the string keeps its full length even if fewer
// came, so the caller's SameBytes check fails as well.
std::string ReadExactly(TStream& stream, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    EXPECT_EQ(stream.Read(out.data(), count), count);
    return out;
}

// Only E is caught: another exception type escapes and fails the test as uncaught, and no
// exception at all is reported with the expected message.
template <typename E, typename F>
void ExpectRaises(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "nothing raised, expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), message);
    }
}


}  // namespace

TEST(BZip2, ReadsExactlyTheDataInPiecesThenZero) {
    // Covers an empty result, one byte, one piece minus one and exactly one, several whole pieces
    // across level 1 blocks, and a size ending in a partial piece at both levels.
    const struct { size_t size; int level; } cases[] = {
        {0, 9}, {1, 9}, {kPiece - 1, 9}, {kPiece, 9}, {4 * kPiece, 1}, {350'001, 1}, {350'001, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, level " << c.level);
        const std::string data = Payload(c.size);
        MemoryStream source(Bz2Compress(data, c.level));
        TBZDecompressionStream stream(source);
        std::vector<int32_t> counts;
        EXPECT_TRUE(SameBytes(ReadAll(stream, &counts), data));
        // Every read but the last two is whole; the last non-empty one holds the rest.
        const size_t full = c.size / kPiece, rest = c.size % kPiece;
        // For 350001 bytes: 5 whole pieces (327680), a rest of 22321 and the closing 0, so 7
        // reads; for 0 bytes only the 0.
        ASSERT_EQ(counts.size(), full + (rest ? 1 : 0) + 1);
        for (size_t i = 0; i < full; ++i) EXPECT_EQ(counts[i], kPiece);
        if (rest) {
            EXPECT_EQ(counts[full], static_cast<int32_t>(rest));
        }
        // Once at the end Read returns 0 without touching the buffer, so a null buffer is
        // accepted.
        EXPECT_EQ(stream.Read(nullptr, kPiece), 0) << "a read after the end";
    }
}

TEST(BZip2, ReadsAFileThroughAFileStream) {
    test::TempDir dir;
    // A million bytes at level 1 spans many blocks, so the stream refills from the file stream
    // many times.
    const std::string data = Payload(1'000'000, 7);
    test::WriteBz2File(dir / "data.bz2", data, 1);
    TFileStream source(dir / "data.bz2", fmOpenRead | fmShareDenyWrite);
    TBZDecompressionStream stream(source);
    EXPECT_TRUE(SameBytes(ReadAll(stream), data));
}

TEST(BZip2, EmptySourceAndEmptyReadsRaiseNothing) {
    MemoryStream empty;
    TBZDecompressionStream fromEmpty(empty);
    char byte;
    // An empty source ends at once with 0 and no error, and keeps doing so.
    EXPECT_EQ(fromEmpty.Read(&byte, 1), 0);
    EXPECT_EQ(fromEmpty.Read(&byte, 1), 0);

    // Foreign data would raise at the first libbz2 call, so none is made.
    MemoryStream foreign(std::string("plain text, not bzip2"));
    TBZDecompressionStream stream(foreign);
    int progress = 0;
    stream.ProgressEvent = [&](TStream&) { ++progress; };
    // Zero and negative counts return 0 before anything is asked of the source: no progress event,
    // and the source stays at position 0.
    EXPECT_EQ(stream.Read(&byte, 0), 0);
    EXPECT_EQ(stream.Read(&byte, -5), 0);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(foreign.Position(), 0);
}

TEST(BZip2, BadDataRaisesTheLibraryCode) {
    const std::string good = Bz2Compress(Payload(200'000), 9);
    // Copies the good archive with one byte replaced.
    auto with = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const struct { const char* what; std::string bytes; int code; } cases[] = {
        {"no signature", "plain text, not bzip2 at all", -5},
        {"bad level digit", with(3, '0'), -5},
        {"bad block magic", with(4, 0x00), -4},
        {"bad block checksum", with(10, static_cast<char>(good[10] ^ 0x01)), -4},
        {"damaged block data", with(good.size() / 2, static_cast<char>(good[good.size() / 2] ^ 0x10)), -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream source(c.bytes);
        TBZDecompressionStream stream(source);
        // The error may come from any read, so the whole stream is drained; the message is "error
        // " and the code, e.g. "error -4".
        ExpectRaises<EBZDecompressionError>([&] { ReadAll(stream); }, "error " + std::to_string(c.code));
    }
}

TEST(BZip2, AStreamThatFailedKeepsFailingUntilItStartsOver) {
    // libbz2's state after an error is not fit to go on from: driving it
    // further reads out of bounds on some damaged inputs.
    const std::string good = Bz2Compress(Payload(300'000), 1);
    // Damages about 97 positions, spread evenly from byte 4 to the end, by flipping bits with an
    // XOR.
    for (size_t at = 4; at < good.size(); at += good.size() / 97) {
        SCOPED_TRACE(at);
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        MemoryStream source(bytes);
        TBZDecompressionStream stream(source);
        std::string first;
        try {
            ReadAll(stream);
            // Some damage goes unnoticed and the stream reads to its end; such positions test
            // nothing further.
            continue;
        } catch (const EBZDecompressionError& e) {
            first = e.Message();
        }
        for (int again = 0; again < 20; ++again) {
            // Moving the source elsewhere must not let the stream resume: every later read and
            // forward seek repeats the first message.
            source.SetPosition(static_cast<int64_t>(again * 7919 % bytes.size()));
            ExpectRaises<EBZDecompressionError>([&] { ReadAll(stream); }, first);
            ExpectRaises<EBZDecompressionError>([&] { stream.Seek64(10, soCurrent); }, first);
        }
        // A seek to 0 is the one call that does not raise; it restarts from the source's start,
        // and reading again meets the same damage and the same message.
        stream.Seek64(0, soBeginning);
        ExpectRaises<EBZDecompressionError>([&] { ReadAll(stream); }, first);
    }
}

TEST(BZip2, SecondConcatenatedStreamRaisesOncePastTheFirstEnd) {
    const std::string first = Payload(3 * kPiece + 5, 1);
    MemoryStream source(Bz2Compress(first) + Bz2Compress(Payload(1000, 2)));
    TBZDecompressionStream stream(source);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SameBytes(ReadExactly(stream, kPiece), first.substr(i * kPiece, kPiece)));
    }
    std::string buffer(kPiece, '\0');
    // Three whole pieces came from the first stream; the fourth read would take its last 5 bytes
    // and run on into the second stream, and it raises "error -1" instead of returning a short
    // count.
    ExpectRaises<EBZDecompressionError>([&] { stream.Read(buffer.data(), kPiece); }, "error -1");
}

TEST(BZip2, TruncatedSourceDeliversCompleteBlocksThenZero) {
    // Level 1 blocks hold about 100k, so 350k makes four of them.
    const std::string data = Payload(350'000, 3);
    const std::string bytes = Bz2Compress(data, 1);
    enum Delivers { kAll, kSome, kNone };
    // Dropping the last 6 bytes loses only the end mark, so all data comes out; cuts at 90% and
    // 40% stop inside a block, so some comes out; 4 bytes is only the header, so none does.
    const struct { const char* what; size_t keep; Delivers delivers; } cases[] = {
        {"end mark cut off", bytes.size() - 6, kAll},
        {"cut inside the last block", bytes.size() * 9 / 10, kSome},
        {"cut inside the second block", bytes.size() * 4 / 10, kSome},
        {"only the header", 4, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream source(bytes.substr(0, c.keep));
        TBZDecompressionStream stream(source);
        std::string got;
        // A truncated source is no error: ReadAll must not raise, and what comes out must be a
        // prefix of the data.
        ASSERT_NO_THROW(got = ReadAll(stream));
        EXPECT_TRUE(SameBytes(got, data.substr(0, got.size())));
        EXPECT_EQ(got.size() == data.size(), c.delivers == kAll);
        EXPECT_EQ(got.empty(), c.delivers == kNone);
        // After the early end, reads keep returning 0.
        EXPECT_EQ(stream.Read(got.data(), 1), 0);
    }
}

TEST(BZip2, SeekForwardSkipsAndSeekZeroRestarts) {
    const std::string data = Payload(300'000, 4);
    MemoryStream source(Bz2Compress(data, 1));
    TBZDecompressionStream stream(source);

    EXPECT_TRUE(SameBytes(ReadExactly(stream, 1000), data.substr(0, 1000)));
    // Position counts decompressed bytes, and Seek by 0 from soCurrent only reports it.
    EXPECT_EQ(stream.Position(), 1000);
    EXPECT_EQ(stream.Seek(0, soCurrent), 1000);
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 10), data.substr(1000, 10)));

    // Whole 4096-byte pieces and a remainder, relative and absolute, both forms.
    EXPECT_EQ(stream.Seek(3 * 4096 + 17, soCurrent), 1010 + 3 * 4096 + 17);
    // After 1010 bytes read, skipping 12305 more lands at 13315.
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 100), data.substr(1010 + 3 * 4096 + 17, 100)));
    EXPECT_EQ(stream.Seek64(150'000, soBeginning), 150'000);
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 100), data.substr(150'000, 100)));
    // SetPosition moves forward one byte past where the last read left off at 150100.
    stream.SetPosition(150'101);
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 100), data.substr(150'101, 100)));

    // A seek to 0 rewinds the source to 0 as well and decompresses afresh.
    EXPECT_EQ(stream.Seek(0, soBeginning), 0);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_TRUE(SameBytes(ReadAll(stream), data));

    // A restart also recovers a stream that has reached its end.
    EXPECT_EQ(stream.Seek64(0, soBeginning), 0);
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 5000), data.substr(0, 5000)));
}

TEST(BZip2, RefusedSeeksAndWritesLeaveTheStreamReadable) {
    const std::string data = Payload(200'000, 5);
    const std::string bytes = Bz2Compress(data, 1);
    MemoryStream source(bytes);
    TBZDecompressionStream stream(source);
    EXPECT_TRUE(SameBytes(ReadExactly(stream, 5000), data.substr(0, 5000)));

    // At position 5000 all are refused: any seek from the end, any backward move, and an absolute
    // target at or below the current position other than 0; for Seek the offsets are cast to
    // int32, and INT32_MIN stays negative.
    const struct { int64_t offset; uint16_t origin; } refused[] = {
        {0, soEnd}, {-10, soEnd}, {10, soEnd}, {-1, soCurrent}, {INT32_MIN, soCurrent},
        {5000, soBeginning}, {4999, soBeginning}, {-1, soBeginning}, {INT32_MIN, soBeginning},
    };
    const std::string invalid = "Invalid stream operation";
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.offset << ", " << r.origin);
        ExpectRaises<EBZDecompressionError>([&] { stream.Seek(static_cast<int32_t>(r.offset), r.origin); }, invalid);
        ExpectRaises<EBZDecompressionError>([&] { stream.Seek64(r.offset, r.origin); }, invalid);
    }
    // INT64_MIN only exists in the 64-bit form.
    ExpectRaises<EBZDecompressionError>([&] { stream.Seek64(INT64_MIN, soBeginning); }, invalid);
    // Size and Write are refused too, even a write of zero bytes.
    ExpectRaises<EBZDecompressionError>([&] { stream.Size(); }, invalid);
    ExpectRaises<EBZDecompressionError>([&] { stream.Write("x", 1); }, invalid);
    ExpectRaises<EBZDecompressionError>([&] { stream.Write("x", 0); }, invalid);

    // Nothing was written to the source, and the stream continues from 5000 as if no refused call
    // had happened.
    EXPECT_EQ(source.Data(), bytes);
    EXPECT_EQ(stream.Position(), 5000);
    EXPECT_TRUE(SameBytes(ReadAll(stream), data.substr(5000)));
}

TEST(BZip2, SkippingPastTheEndRaisesReadError) {
    const std::string data = Payload(10'000, 6);
    // Targets past the 10000 bytes of data, absolute or relative to 0; INT32_MAX is the largest
    // relative step of the 32-bit range.
    const struct { int64_t offset; uint16_t origin; } cases[] = {
        {10'001, soBeginning}, {20'000, soBeginning}, {10'001, soCurrent}, {INT32_MAX, soCurrent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.origin);
        MemoryStream source(Bz2Compress(data));
        TBZDecompressionStream stream(source);
        // Running out of data before the target raises EReadError, not a decompression error.
        ExpectRaises<EReadError>([&] { stream.Seek64(c.offset, c.origin); }, "Stream read error");
    }
    MemoryStream source(Bz2Compress(data));
    TBZDecompressionStream stream(source);
    // Seeking to exactly the end is allowed.
    EXPECT_EQ(stream.Seek64(10'000, soBeginning), 10'000);
}

TEST(BZip2, SourceMovedBetweenReadsIsPutBack) {
    const std::string data = Payload(600'000, 8);
    const std::string bytes = Bz2Compress(data, 1);
    MemoryStream source(bytes);
    TBZDecompressionStream stream(source);
    std::string got, scratch(100, '\0');
    // 100 reads of 64 KiB cover the 600000 bytes with room to spare; the loop stops at the first
    // 0.
    for (int i = 0; i < 100; ++i) {
        std::string piece(kPiece, '\0');
        const int32_t n = stream.Read(piece.data(), kPiece);
        if (n == 0) break;
        got.append(piece, 0, static_cast<size_t>(n));
        // Another user of the source reads from it and leaves it elsewhere.
        source.SetPosition(i % 2 ? 0 : static_cast<int64_t>(bytes.size()) / 3);
        source.Read(scratch.data(), 100);
    }
    EXPECT_TRUE(SameBytes(got, data));
}

TEST(BZip2, ProgressFollowsEverySuccessfulStepOnly) {
    // A megabyte of zeros is one tiny block: after the first refill every
    // 64k read is a single decompression step that takes no new input.
    const std::string zeros(16 * kPiece, '\0');
    const std::string bytes = Bz2Compress(zeros);
    // Ensures the compressed form is small, so one refill takes all of it.
    ASSERT_LT(bytes.size(), 1000u);
    {
        MemoryStream source(bytes);
        TBZDecompressionStream stream(source);
        std::vector<int64_t> seen;
        stream.ProgressEvent = [&](TStream& sender) {
            EXPECT_EQ(&sender, &stream);
            seen.push_back(sender.Position());
        };
        EXPECT_TRUE(SameBytes(ReadAll(stream), zeros));
        // 16 steps for 16 pieces; the closing read that returns 0 raises no event.
        ASSERT_EQ(seen.size(), 16u);
        // Each event sees the position after its step, so the i-th reports (i + 1) * 65536.
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int64_t>(i + 1) * kPiece);
    }
    {
        // One step reaches the end of the first stream; the next one fails.
        MemoryStream source(Bz2Compress("short") + Bz2Compress("second"));
        TBZDecompressionStream stream(source);
        int progress = 0;
        // The one event reports position 5, the length of "short", before the next step raises.
        stream.ProgressEvent = [&](TStream& sender) { ++progress; EXPECT_EQ(sender.Position(), 5); };
        char buffer[64];
        EXPECT_THROW(stream.Read(buffer, sizeof buffer), EBZDecompressionError);
        EXPECT_EQ(progress, 1);
    }
    {
        MemoryStream source(std::string("not bzip2"));
        TBZDecompressionStream stream(source);
        int progress = 0;
        stream.ProgressEvent = [&](TStream&) { ++progress; };
        char buffer[64];
        // Foreign data fails at the first step, which raises before any progress event.
        EXPECT_THROW(stream.Read(buffer, sizeof buffer), EBZDecompressionError);
        EXPECT_EQ(progress, 0);
    }
}
