// The ways to a queued file's bytes, each a kind of source of its own, and
// the order a file tries them in: the best first, the archive last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "release/Manifest.h"
#include "release/ManifestEntry.h"
#include "update/Unpack.h"

namespace quarnel {

// One way to a queued file's bytes, as the server lists them: what to
// fetch, where it waits, how it becomes the file. What the file must come
// out as is the record's, whatever the source.
struct TFileSource {
    // For the log: "patch", "zstd copy" or "archive".
    std::string name;
    // Below the base address of each server of the release.
    std::string path;
    // Named by its content (an object), it is the same on every server.
    bool immutable = false;
    // Where it waits in the staging folder as the unpack takes it; where
    // its download goes, kept across runs until it is whole.
    std::string archive, partial;
    // What it costs on the wire, as far as the release tells: an object's
    // listed size; for an archive, whose size no list gives, the file's.
    int64_t wireSize = 0;
    // The most bytes its download may bring: never more than the file can
    // need, whatever size is listed, so that a server cannot make the run
    // take in more.
    int64_t limit = 0;
    // How its bytes become the file's.
    TArchiveCoding coding;

    int64_t WireSize() const { return wireSize; }
};

// What the kinds of source look at for one queued file.
struct TSourceContext {
    const TFileEntry& entry;
    // The entry's size.
    int64_t size = 0;
    // The faster ways the release lists for its content; null when none.
    const TContentEntry* content = nullptr;
    // The file it replaces, when there is one, and that file's strong
    // digest, read when first asked for.
    std::string local;
    std::function<std::string()> localStrong;
    // The run's staging folder, ending in "/".
    std::string staging;
};

// Where entry's bytes may come from, best first, the archive last.
std::vector<TFileSource> SourcesFor(const TSourceContext& context);

}  // namespace quarnel
