// A release made by a test: a server folder with every file as PATH.bz2 and
// the manifest files.lst.bz2 describing them, signed when it has a key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "release/Signature.h"
#include "support/TempDir.h"

namespace quarnel::test {

struct ReleaseFixture {
    TempDir folder;
    int rev = 1;
    // Empty: no ModHosts entry at all.
    std::string modHosts = "0";
    // path (with "/" between folders) -> content
    std::map<std::string, std::string> critical, normal;
    // The launcher's own file, in [self]: at most one.
    std::map<std::string, std::string> self;
    // Entry lines written as they stand at the end of [files_normal].
    std::string normalLines;
    // Sections written as they stand, after the file sections.
    std::string extra;
    // Each file also as its zstd copy, its strong digest listed, with
    // patches to it from the contents patchesFrom lists for its path.
    bool fast = false;
    std::map<std::string, std::vector<std::string>> patchesFrom;
    // When above 0, those patches are in frames, each making this many bytes
    // of its file from the whole base, listed in [patch_segments].
    size_t frameBytes = 0;
    // When set, the release is signed: [settings] gets Expires (unless it is
    // empty) and files.lst.bz2.sig goes beside the manifest.
    std::optional<TSecretKey> key;
    std::string expires = "2100-01-01T00:00:00Z";

    // Writes the archives and the manifest; the manifest's text is returned.
    std::string Publish() const;
};

}  // namespace quarnel::test
