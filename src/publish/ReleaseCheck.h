// Checking a published release as the launcher will take it: the manifest's
// settings and entries, every listed archive against its entry, and the zstd
// copies and patches it lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "publish/Parallel.h"

namespace quarnel {

struct TCheckReport {
    // "what: why", in manifest order; none when the release is sound.
    std::vector<std::string> problems;
    int32_t rev = 0;
    int64_t files = 0;  // archives checked
    int64_t bytes = 0;  // bytes they unpacked to
    int64_t objects = 0;  // zstd copies and patches checked
    // With a key to check against: the release's Expires, when its
    // signature and its Expires are sound.
    std::optional<std::chrono::sys_seconds> expires;
};

// target is a base URL ("http://" or "https://") or a release folder. The
// archives are fetched and unpacked on threads threads. With publicKey (as
// keygen prints it), the manifest's signature and its Expires are checked
// too; a key that is none is the only problem reported, before anything is
// fetched. Shows a progress bar while the archives are checked when stderr is
// a terminal. Raises only what
// running out of memory or threads raises; everything found wrong with the
// release is a problem in the report.
TCheckReport CheckRelease(const std::string& target, unsigned threads = CoreCount(), const std::string& publicKey = "");

// The revision in the manifest of the release folder releaseDir; nullopt
// when it has none or none that reads. Raises EInOutError when a FIFO,
// device or socket stands under the manifest's name.
std::optional<int32_t> PublishedRevision(const std::string& releaseDir);

}  // namespace quarnel
