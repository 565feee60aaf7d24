/*
 * Recognises a release's content-addressed object files by name and lists the ones present in a
 * release folder. IsObjectName accepts only the copy and patch name shapes. ObjectsIn walks the
 * folder's object directory and keeps the regular files whose names pass that test.
 */
#include "release/ReleaseNames.h"

#include <filesystem>

#include "platform/FsPath.h"
#include "platform/PathText.h"
#include "release/Manifest.h"

namespace quarnel {

bool IsObjectName(std::string_view name) {
    constexpr std::string_view kSuffix = ".zst", kFrom = "-from-";
    constexpr size_t kDigest = 64;
    if (!name.ends_with(kSuffix)) return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    if (stem.size() == kDigest) return IsStrongDigest(stem);
    // A patch stem is 64 + 6 + 64 = 134 characters, so a whole patch name with ".zst" is 138
    // characters.
    return stem.size() == 2 * kDigest + kFrom.size() && IsStrongDigest(stem.substr(0, kDigest)) &&
           stem.substr(kDigest, kFrom.size()) == kFrom && IsStrongDigest(stem.substr(kDigest + kFrom.size()));
}

std::vector<std::string> ObjectsIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> objects;
    std::error_code error;
    // An error opening or advancing the iterator ends the loop quietly and returns what was
    // gathered so far.
    for (fs::directory_iterator it(FsPath(folder + "/" + kObjectDir), error), end; !error && it != end;
         it.increment(error)) {
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        std::error_code ignored;
        const std::string name = PathText(it->path().filename());
        if (IsObjectName(name) && it->is_regular_file(ignored)) objects.push_back(std::string(kObjectDir) + "/" + name);
    }
    return objects;
}

}  // namespace quarnel
