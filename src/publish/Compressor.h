// Compression of client files into archives (bzip2, at libbz2's level 9) and
// zstd copies, with the MD5 and strong digests of the bytes taken in.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/StagedFile.h"
#include "platform/Stream.h"
#include "support/md5.h"

namespace quarnel {

// A build stages each file beside its target under this suffix; a file left
// with it by a build that was killed is debris.
inline constexpr std::string_view kStagedSuffix = ".publish-tmp";

// A staged file for target, beside it, with the folders on the way made.
TStagedFile StageBeside(const std::string& target);
// Removes the staged files below folder that a killed run left behind.
void SweepStaged(const std::string& folder);

class TBlockCache;

// One bzip2 stream written into a staged file. Raises EBZCompressionError
// when libbz2 fails, and what the staged file raises.
class TBZCompressor {
public:
    explicit TBZCompressor(TStagedFile& target);
    ~TBZCompressor();
    TBZCompressor(const TBZCompressor&) = delete;
    TBZCompressor& operator=(const TBZCompressor&) = delete;

    void Write(const void* data, size_t count);
    // Ends the stream; nothing may be written after it.
    void Finish();

private:
    void Step(int action, int expected);

    TStagedFile& target_;
    // libbz2's blocks, kept from one stream to the next.
    std::unique_ptr<TBlockCache> cache_;
    bz_stream record_{};
    std::unique_ptr<char[]> out_;
};

// The zstd level of the copies: a full build takes about 1.2 times as long as
// the archives alone, and higher levels save well under 1% on game data for
// much more time. At the level's own window a launcher decodes a copy in a
// few MiB of memory.
inline constexpr int kCopyLevel = 9;

struct TContent {
    Digest digest{};
    std::string strong;
    int64_t size = 0;
};

// A stream that hands what is written to it to a function and refuses reads:
// where decompressed or compressed bytes go when they are not a file.
class TWriteSink : public TStream {
public:
    using TUse = std::function<void(const char* data, size_t count)>;
    explicit TWriteSink(TUse use) : use_(std::move(use)) {}
    int32_t Read(void*, int32_t) override { throw EReadError("Stream read error"); }
    int32_t Write(const void* buffer, int32_t count) override {
        use_(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }

private:
    TUse use_;
};

// Called with the number of bytes of every piece read.
using TReadProgress = std::function<void(int64_t)>;

// The bytes of the open file fd from its current position to its end,
// digested, and also compressed with bzip2 into archive and with zstd at
// kCopyLevel into copy, each when given, read once for all of them. Raises
// EReadError naming fileName when a read fails, and what the targets raise.
TContent CompressHandle(TNativeFile fd, const std::string& fileName, TStagedFile* archive, TStagedFile* copy,
                        const TReadProgress& progress);
TContent DigestHandle(TNativeFile fd, const std::string& fileName);

// What the zstd copy in the file path holds, in memory. Raises EZstdError
// for a damaged copy and what reading the file raises, EInOutError for a
// FIFO, device or socket in its place.
std::string UnpackedCopy(const std::string& path);

// The whole of text as one bzip2 stream in target.
void CompressText(const std::string& text, TStagedFile& target);

}  // namespace quarnel
