/*
 * Tests the MD5 routines: known text digests, the carry of the bit count, the hex form, and files
 * around the 64-byte block and padding boundaries. It also checks that large files match digests
 * fed in odd pieces and that unreadable paths give the digest of no bytes. HexOf drives
 * DigestInit, DigestUpdate and DigestFinal in fixed pieces and checks that the context is zeroed
 * afterwards. The Md5Files fixture writes bytes into a temporary folder for DigestFile to read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/TempDir.h"
#include "support/md5.h"

using namespace quarnel;

namespace {

// The digest the first suite case gives for no input at all.
const std::string kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

using Bytes = std::vector<uint8_t>;

// Digest of the bytes fed through DigestUpdate in pieces of the given size.
std::string HexOf(const Bytes& bytes, size_t piece) {
    DigestContext context;
    DigestInit(context);
    // Pieces that do not divide 64 make updates straddle block boundaries inside the context.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t length = std::min(piece, bytes.size() - at);
        DigestUpdate(context, bytes.data() + at, static_cast<uint32_t>(length));
    }
    Digest digest;
    DigestFinal(context, digest);
    const DigestContext cleared{};
    // DigestFinal must leave the context all zeros, compared byte for byte with a
    // value-initialized one.
    EXPECT_EQ(std::memcmp(&context, &cleared, sizeof context), 0) << "context not cleared";
    return DigestToHex(digest);
}

// Text is fed in 64-byte pieces, one whole block per update.
std::string HexOf(const std::string& text) { return HexOf(Bytes(text.begin(), text.end()), 64); }

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

class Md5Files : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        dir_.Write(name, std::string(bytes.begin(), bytes.end()));
        // Returns the full path so DigestFile reads the file just written.
        return dir_ / name;
    }

    test::TempDir dir_;
};

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    const struct { const char* text; const char* hex; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexOf(c.text), c.hex) << '"' << c.text << '"';
}

TEST(Md5, UpdateCarriesTheBitCountIntoTheHighWord) {
    DigestContext context;
    DigestInit(context);
    // 0xFFFFFE00 bits plus 64 bytes (0x200 bits) makes 0x100000000. The low word must wrap to 0
    // and carry 1 into count[1].
    context.count[0] = 0xFFFFFE00;  // a whole number of blocks, 64 bytes short of wrapping
    const Bytes block(64, 0);
    DigestUpdate(context, block.data(), 64);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5, HexIsLowercaseHighNibbleFirst) {
    Digest digest{};
    digest[0] = 0x0f;
    digest[1] = 0xa0;
    digest[15] = 0xcb;
    // Byte 0x0f gives "0f" and 0xa0 gives "a0", so a swapped nibble order or capitals would fail.
    EXPECT_EQ(DigestToHex(digest), "0fa000000000000000000000000000cb");
}

TEST_F(Md5Files, SmallFilesAcrossBlockAndPaddingBoundaries) {
    // 55 bytes plus the 0x80 byte and the 8-byte length fill one block exactly. 56 needs a second
    // block, and 63, 64, 65 and 128 sit around the block size itself.
    const struct { size_t size; const char* hex; } cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e"},   {55, "c9e512626618c9980ef21a96597af94c"},
        {56, "ecde7caa08e9f5657c863df107cac60a"},  {63, "2f0301069e1c40af7f6c8f843b1b13f2"},
        {64, "b6bf87c24b1bc334e2541387a92b981b"},  {65, "f168246f08b6134d66bd2a10343fa9f1"},
        {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},
    };
    for (const auto& c : cases) {
        const Bytes bytes = Pattern(c.size);
        const std::string path = Write(std::to_string(c.size), bytes);
        EXPECT_EQ(DigestToHex(DigestFile(path)), c.hex) << c.size;
        // Each case is checked twice: DigestFile over the written file, and in-memory updates of
        // 1, 7 and 13 bytes.
        for (const size_t piece : {1, 7, 13}) EXPECT_EQ(HexOf(bytes, piece), c.hex) << c.size << " by " << piece;
    }
}

TEST_F(Md5Files, LargeFilesAreDigestedWhole) {
    std::mt19937 random(1321);
    for (const size_t size : {size_t{1} << 20, (size_t{2} << 20) + 12345}) {
        Bytes bytes(size);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        // The file digest must equal the in-memory one fed in 4099-byte pieces. The sizes are 1
        // MiB and 2 MiB plus 12345.
        EXPECT_EQ(DigestToHex(DigestFile(Write("big", bytes))), HexOf(bytes, 4099)) << size;
    }
}

TEST_F(Md5Files, WhatCannotBeReadGivesTheEmptyDigest) {
    // A missing file, the folder itself and an empty path.
    std::vector<std::string> paths = {dir_ / "missing", dir_.Path().string(), std::string()};
#ifndef _WIN32
    // Windows has no FIFOs in its folders.
    const std::string fifo = dir_ / "fifo";
    // A FIFO with no writer: DigestFile must answer without waiting for one, or the test hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const std::string& path : paths) EXPECT_EQ(DigestToHex(DigestFile(path)), kEmptyDigest) << path;
}
