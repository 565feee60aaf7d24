// Bringing a second copy of a release folder, a mirror's, up to the release
// in an order that keeps every launcher that reads it safe meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "publish/S3Settings.h"

namespace quarnel {

struct TSyncSummary {
    // Files written into the destination, and their bytes together.
    int64_t copied = 0;
    int64_t bytes = 0;
    // Objects the release no longer holds, removed from the destination.
    int64_t removed = 0;
    double seconds = 0;
};

// Told of every change to the destination as it is made: the path relative
// to it ("/" between folders), and whether it was removed rather than written.
using TSyncStep = std::function<void(const std::string& path, bool removed)>;

// Writes into dest, a folder or an "s3://BUCKET[/PREFIX]" bucket, every file of releaseDir whose size or modification time
// dest's copy does not share, but the manifest, its signature, the build's
// state and staged files; each through a staged file renamed into place, with
// the source's modification time, so that servers that derive validators
// from size and time give the same ones as the release's. Symbolic links in
// the release are passed over. Then, once those are on disk, the manifest,
// then its signature (or removes dest's when the release has none), then the
// objects in dest's objects/ that the release no longer holds; nothing else
// in dest is touched. Holds the build's folder lock on both folders all the
// while. Raises Exception, before anything is written, for a dest that is
// releaseDir or lies inside it and for a release without a manifest; and what
// a failed read or write raises. Shows a progress bar when stderr is a
// terminal.
//
// A bucket is reached as s3 and the environment say (ResolveS3Location). Its
// listing decides what goes up: an object named by its content when the
// bucket has none of its name and size, any other file when the bucket's
// ETag is not the one its bytes give; each with the Content-Type and
// Cache-Control that serve gives it. A refusal raises ES3Error naming the
// store's code, and a refusal before the manifest leaves the bucket's
// manifest as it was.
TSyncSummary SyncRelease(const std::string& releaseDir, const std::string& dest, const TSyncStep& step = {},
                         const TS3Options& s3 = {});

}  // namespace quarnel
