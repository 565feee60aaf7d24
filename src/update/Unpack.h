// Unpacking a downloaded archive into its place, apart from any worker, so
// that other threads can unpack too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "release/Manifest.h"
#include "support/BZip2.h"

namespace quarnel {

// What an unpacked file must be before it takes its place.
struct TExpectedContent {
    // Also its strong digest, when the release names one (see StrongDigest.h).
    std::string strong;

    // The most bytes the unpack may produce; it fails the moment it has more.
    int64_t limit = 0;
    // The exact size and the digest text (either case) of a manifest
    // entry; -1 and empty when there is no entry to hold the file to.
    int64_t size = -1;
    std::string md5;

    static TExpectedContent Entry(int64_t size, std::string md5, std::string strong = {}) {
        return {std::move(strong), size, size, std::move(md5)};
    }
    static TExpectedContent AtMost(int64_t limit) { return {{}, limit, -1, {}}; }
};

// The unpacked bytes are not what their entry describes.
class EContentMismatch : public Exception {
public:
    explicit EContentMismatch(const std::string& message) : Exception(message) {}
};

// The unpacked content of one archive, staged beside its destination (in
// stagingDir, ending in "/", on the destination's file system) until it is
// installed; a staged file never installed is deleted.
class TStagedUnpack {
public:
    TStagedUnpack(const std::string& destination, const std::string& stagingDir, const TExpectedContent& expected);
    ~TStagedUnpack();
    TStagedUnpack(const TStagedUnpack&) = delete;
    TStagedUnpack& operator=(const TStagedUnpack&) = delete;

    // Where the unpacked bytes go; raises EContentMismatch past the limit.
    TStream& Sink();
    // Checks the whole content against what was expected (raising
    // EContentMismatch), then puts it in the destination's place.
    void Install();

private:
    class TCheckedSink;
    std::unique_ptr<TCheckedSink> sink_;
};

// How a downloaded file's bytes become the file's: a bzip2 archive, a zstd
// copy, or a zstd patch applied to base, the file it replaces as it is now,
// to make size bytes, in the frames listed (see PatchApply.h).
struct TArchiveCoding {
    enum TFormat { Bzip2, Zstd, Patch } format = Bzip2;
    std::string base;
    int64_t size = 0;
    std::vector<TPatchSegment> frames{};
};

using TUnpackCopy = std::function<void(TStream& source, TStream& destination)>;

// Opens archive, lets copy write its decompressed bytes to a file staged in
// stagingDir (ending in "/", on the destination's file system), and puts that
// file in destination's place once it is whole and as expected, then deletes
// the archive. An archive that cannot be opened stays; any other failure,
// a mismatch with expected included, leaves the old destination as it was,
// no staged file, and the archive deleted. Raises on failure.
void InstallUnpacked(const std::string& archive, const std::string& destination, const std::string& stagingDir,
                     const TExpectedContent& expected, const TUnpackCopy& copy);

// Copies the decoded bytes of source into destination, calling progress as
// the source's bytes are taken in; raises when the source ends before its
// end-of-stream mark, or a patch does not apply to its base (EPatchBroken).
// A stop requested through stop ends a patch at its next piece.
void CopyUnpacked(TStream& source, TStream& destination, const TBZProgressEvent& progress,
                  const TArchiveCoding& coding = {}, std::stop_token stop = {});

}  // namespace quarnel
