// A local file's digests from one read: MD5, which the manifest's entries
// carry, and the strong digest where it is wanted too (a patch's base is
// named by it).
#pragma once

#include <stop_token>
#include <string>

#include "support/md5.h"

namespace quarnel {

struct TFileDigests {
    Digest md5{};
    // Empty unless asked for and the file was read whole.
    std::string strong;
};

// As DigestFile, the strong digest beside when strong is set. Raises nothing.
TFileDigests DigestsOfFile(const std::string& path, bool strong, std::stop_token stop = {}) noexcept;

}  // namespace quarnel
