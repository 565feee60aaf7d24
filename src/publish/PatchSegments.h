// Patches of large files in frames: each frame makes a bounded slice of the
// new content from a window of the old one, found where that slice's content
// came from, so that a launcher applies them holding one window at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/StagedFile.h"
#include "release/Manifest.h"
#include "release/ReleaseNames.h"

namespace quarnel {

struct TSegmenting {
    // A file up to this size is patched whole, as releases always did, so
    // that launchers which read only whole patches keep every patch they had;
    // only a larger one, or one from a much larger base, comes in frames.
    int64_t wholeUpTo = kMaxWholePatchedSize;
    // New content per frame.
    int64_t slice = int64_t(64) << 20;
    // Old content per frame: the slice's own, with room on both sides for
    // what moved within it.
    int64_t window = int64_t(96) << 20;
    // zstd level of the frames. Each frame indexes its whole window before
    // it compresses its slice: at the level of whole patches that takes
    // about eight times as long for a quarter fewer bytes, which would make
    // a revision of a large file take several times its archives.
    int level = 9;
};

// Writes into out, one after another, the frames that make the file at
// targetPath from the file at basePath, made on up to threads threads, and
// returns them in order. Raises what reading the files and writing out
// raise, and EZstdError.
std::vector<TPatchSegment> MakeSegmentedPatch(const std::string& basePath, const std::string& targetPath,
                                              TStagedFile& out, const TSegmenting& segmenting, unsigned threads);

}  // namespace quarnel
