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
// Applying a patch holds its base and its target in memory at once: patches
// are made and taken only for files up to this size, from bases not much
// larger than the file.
inline constexpr int64_t kMaxPatchedSize = int64_t(256) << 20;
inline constexpr bool PatchFits(int64_t baseSize, int64_t targetSize) {
    return targetSize <= kMaxPatchedSize && baseSize <= targetSize + (int64_t(16) << 20);
}

// What the launcher and the publish tool send as their HTTP user agent.
inline constexpr const char* kUserAgent = "Quarnel Updater";

}  // namespace quarnel
