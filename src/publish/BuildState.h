// What a build leaves in its release folder for the next one: for every file
// listed, its digests and size, the stamp of the client file they were taken
// from, the stamp of the archive made from it, and what its faster delivery
// needs: the size of its zstd copy, its earlier contents and its patches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/FileStamp.h"
#include "release/Manifest.h"

namespace quarnel {

// An earlier content of a file, which patches start from.
struct TEarlierContent {
    std::string digest;
    int64_t size = 0;
    bool operator==(const TEarlierContent&) const = default;
};

// How many earlier contents of a file are kept for patches.
inline constexpr size_t kPatchBases = 3;

struct TStateEntry {
    std::string md5;
    int64_t size = 0;
    // Empty when it cannot vouch for the content (see ChangedJustNow).
    TFileStamp source;
    TFileStamp archive;
    // The strong digest; empty in a state written before it was kept, which
    // makes the next build read the file again.
    std::string strong;
    // 0 while the release holds no zstd copy of the content.
    int64_t copySize = 0;
    // Distinct, none equal to the content, the most recent first, at most kPatchBases.
    std::vector<TEarlierContent> earlier;
    std::vector<TPatchEntry> patches;
};

// Keyed by manifest path.
using TBuildState = std::map<std::string, TStateEntry>;

// The name of the state file in the release folder, which servers hide by
// that name: no client file's archive can have it, as they all end in ".bz2".
inline constexpr const char* kStateFileName = ".quarnel-publish-state";

// The state in fileName; empty when the file is missing or is not a state
// file, and without the lines that cannot be read, so that what it fails to
// tell is built afresh. Reads the state of every version of the tool.
// Raises EInOutError when a FIFO, device or socket stands under its name.
TBuildState ReadBuildState(const std::string& fileName);

// Replaces fileName through a staged file; raises what that raises.
void WriteBuildState(const std::string& fileName, const TBuildState& state);

}  // namespace quarnel
