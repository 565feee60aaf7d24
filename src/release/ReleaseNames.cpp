#include "release/ReleaseNames.h"

#include "release/Manifest.h"

namespace quarnel {

bool IsObjectName(std::string_view name) {
    constexpr std::string_view kSuffix = ".zst", kFrom = "-from-";
    constexpr size_t kDigest = 64;
    if (!name.ends_with(kSuffix)) return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    if (stem.size() == kDigest) return IsStrongDigest(stem);
    return stem.size() == 2 * kDigest + kFrom.size() && IsStrongDigest(stem.substr(0, kDigest)) &&
           stem.substr(kDigest, kFrom.size()) == kFrom && IsStrongDigest(stem.substr(kDigest + kFrom.size()));
}

}  // namespace quarnel
