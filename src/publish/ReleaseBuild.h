// Building a release: the update server's file tree for a client folder,
// brought up to date in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "publish/BuildState.h"
#include "publish/Parallel.h"
#include "publish/PatchSegments.h"

namespace quarnel {

struct TBuildOptions {
    std::string clientDir;
    std::string releaseDir;
    int32_t rev = 0;
    // Patterns as ScanClient takes them.
    std::vector<std::string> critical;
    std::vector<std::string> exclude;
    // The launcher's executable, directly in the client folder; empty for none.
    std::string selfName;
    // A hosts-style file for the [hosts] section; empty for none, which also
    // leaves ModHosts at 0.
    std::string hostsFile;
    // The secret key file that signs the manifest; empty for an unsigned
    // release, which also carries no Expires.
    std::string signKeyFile;
    // How long launchers that verify the signature take the release.
    int32_t expiresDays = 30;
    // Drop the signature of a signed release rather than refuse to build
    // it unsigned: launchers with a key refuse an unsigned release.
    bool dropSignature = false;
    // Take a revision lower than the one the release has: launchers with a
    // key refuse a release older than theirs.
    bool allowRollback = false;
    // Base URLs of other servers that carry the release, for the manifest's
    // [mirrors]; each must be one MirrorBase takes.
    std::vector<std::string> mirrors;
    // Write the archives alone: no zstd copies, no patches, and the objects
    // earlier builds wrote are left as they are.
    bool archivesOnly = false;
    // How a file larger than one slice, or patched from a much larger base,
    // is cut into frames.
    TSegmenting segmenting;
    // How many earlier contents of each file the release keeps, with their
    // copies, to patch from, at most kPatchBases; fewer than a build kept
    // before drops the oldest, their patches and their objects.
    size_t keepEarlier = kPatchBases;
};

struct TBuildSummary {
    int64_t files = 0;
    int64_t bytesIn = 0;
    int64_t bytesOut = 0;  // the archives listed, together
    int64_t compressed = 0;
    int64_t removed = 0;
    // Objects written and removed: zstd copies, and patches with their bytes together.
    int64_t copies = 0;
    int64_t patches = 0;
    int64_t patchBytes = 0;
    int64_t objectsRemoved = 0;
    double seconds = 0;
    // Of a signed release: the key's id and the Expires written.
    std::string keyId;
    std::optional<std::chrono::sys_seconds> expires;
};

// Problems found before anything was written: the build wrote nothing.
class EBuildRefused : public Exception {
public:
    explicit EBuildRefused(std::vector<std::string> problems);
    const std::vector<std::string>& Problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

// Refuses (EBuildRefused) a release that is signed when the build is not,
// unless options.dropSignature, and a revision lower than the release's
// unless options.allowRollback. Compresses every listed file whose content the release does not hold yet
// (on threads threads) into its archive and, unless options.archivesOnly, its
// zstd copy; makes the patches to every changed content from up to
// kPatchBases earlier ones; then puts the new archives and objects in place,
// then the manifest, then its signature (or removes a stale one when the
// release is not signed), then removes the archives of files no longer listed
// and the objects nothing kept names. A failure before the manifest is
// replaced leaves the release listing what it listed before. Raises
// EBuildRefused, or what a failed read or write raises.
// Shows a progress bar when stderr is a terminal.
TBuildSummary BuildRelease(const TBuildOptions& options, unsigned threads = CoreCount());

}  // namespace quarnel
