// The names a release is published under on the update server, and how its
// clients introduce themselves there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// The compressed manifest at the server's base address.
inline constexpr const char* kManifestArchiveName = "files.lst.bz2";
// Its detached signature, beside it (see Signature.h).
inline constexpr const char* kSignatureName = "files.lst.bz2.sig";
// Every client file's archive is its path with this appended (ArchivePath).
inline constexpr const char* kArchiveSuffix = ".bz2";
// Objects named by the strong digest of what they make, the same for every
// path and revision with that content, so they never change once written:
// a file's zstd copy, and the patch that makes it from an earlier content.
inline constexpr const char* kObjectDir = "objects";
inline std::string CopyObjectPath(const std::string& digest) {
    return std::string(kObjectDir) + "/" + digest + ".zst";
}
inline std::string PatchObjectPath(const std::string& base, const std::string& target) {
    return std::string(kObjectDir) + "/" + target + "-from-" + base + ".zst";
}
// Whether name, a file's name in kObjectDir, is one of those objects: a
// copy "<digest>.zst" or a patch "<digest>-from-<digest>.zst". Whatever
// else lies there is not this tool's to remove.
bool IsObjectName(std::string_view name);
// The objects in a release folder's kObjectDir, as "objects/NAME" paths;
// none when there is no such folder or it cannot be read.
std::vector<std::string> ObjectsIn(const std::string& folder);
// A whole patch, one frame with the whole base as its prefix, holds its
// base and its target in memory at once while it is applied: it is taken
// only for a file up to this size from a base not much larger. A larger
// file, or a much larger base, is patched in frames, each from a window of
// the base (see TPatchSegment).
inline constexpr int64_t kMaxWholePatchedSize = int64_t(256) << 20;
inline constexpr bool WholePatchFits(int64_t baseSize, int64_t targetSize) {
    return targetSize <= kMaxWholePatchedSize && baseSize <= targetSize + (int64_t(16) << 20);
}

// What the launcher and the publish tool send as their HTTP user agent.
inline constexpr const char* kUserAgent = "Quarnel Updater";

}  // namespace quarnel
