// A release's manifest as types: what the publish tool writes (ManifestText)
// and what a launcher reads, checked once, before anything is acted on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/HostEntry.h"
#include "release/ManifestEntry.h"

namespace quarnel {

// length bytes of a base from offset.
struct TBaseRange {
    int64_t offset = 0;
    int64_t length = 0;
    bool operator==(const TBaseRange&) const = default;
};

// One frame of a segmented patch: it makes outputLength bytes of the new
// content, the next ones in order, from a window of windowLength bytes of the
// base: those at windowOffset, or, where ranges lists more than one, those
// ranges one after another (windowOffset is then the first one's); its size
// bytes follow the frames before it in the patch, and digest is their strong
// digest.
struct TPatchSegment {
    int64_t windowOffset = 0;
    int64_t windowLength = 0;
    int64_t outputLength = 0;
    int64_t size = 0;
    std::string digest;
    std::vector<TBaseRange> ranges{};
    bool operator==(const TPatchSegment&) const = default;
};

// The ranges of the base that make a frame's window, in order.
std::vector<TBaseRange> WindowRanges(const TPatchSegment& frame);

// A frame's window as a manifest line carries it: the offset alone for one
// range, else "offset:length" for each, joined by ",". A launcher that knows
// only one range takes the second form for a line that does not read, and
// so passes over the whole patch.
std::string WindowText(const TPatchSegment& frame);

// Reads text as WindowText writes it into frame, given the window's length:
// several ranges must be in order of offset, apart, of at least one byte each
// and of windowLength in all. False, and frame as it was, when it does not read.
bool ReadWindow(std::string_view text, int64_t windowLength, TPatchSegment& frame);

// A patch that makes a file's content from an earlier content of that file,
// named by its strong digest (see PatchObjectPath). Without segments it is
// one frame with the whole base as its prefix; with them, its frames one
// after another, each from a window of the base, so that a file of any size
// is made holding one window at a time.
struct TPatchEntry {
    std::string base;
    int64_t size = 0;
    std::vector<TPatchSegment> segments{};
    bool operator==(const TPatchEntry&) const = default;
};

// The faster ways to a file's content, from sections that launchers which
// know only the archives skip: the content's strong digest (64 lowercase hex
// digits of BLAKE2b-256), the size of its zstd copy (see CopyObjectPath; 0
// when there is none) and the patches that make it.
struct TContentEntry {
    std::string digest;
    int64_t copySize = 0;
    std::vector<TPatchEntry> patches;
    bool operator==(const TContentEntry&) const = default;
};

struct TManifest {
    int32_t rev = 0;
    // Whether the release asks for its host entries in the players' hosts file.
    bool modHosts = false;
    std::optional<std::chrono::sys_seconds> expires;
    // The Expires value as written, for a message that refuses it; empty
    // when there is none.
    std::string expiresText;
    std::vector<THostEntry> hosts;
    // The launcher's own executable.
    std::optional<TFileEntry> self;
    std::vector<TFileEntry> critical;
    std::vector<TFileEntry> normal;
    // By manifest path; a file without one comes from its archive alone.
    std::map<std::string, TContentEntry> content;
    // Base URLs of other servers that hold the same release, each ending in
    // "/" (see MirrorBase); signed with the rest of the manifest.
    std::vector<std::string> mirrors;
};

// Whether a strong digest is one: names are made of it, so nothing else may pass.
bool IsStrongDigest(std::string_view text);

// A mirror's base URL as the manifest carries it: an http:// or https://
// URL with a host, "/" appended when it does not end in one; nullopt for
// anything else, a URL with control bytes, blanks or "|" included, which a
// line of the manifest could not carry whole.
std::optional<std::string> MirrorBase(std::string_view url);

// Whether a reader takes [files_normal], given the manifest's revision: a
// launcher checks those files only when the release is newer than the client
// or every file is to be checked.
using TWantsNormalFiles = std::function<bool(int32_t rev)>;

// Reads the manifest file at fileName. A section that is absent, holds no
// entry or begins with the line "FAIL" holds nothing; [hosts] is read only
// with ModHosts 1, [self] only up to its first entry, [files_normal] only
// when wantsNormal says so. Raises, and so ends a run before it acts:
// EMalformedManifest for a block never closed; EConvertError for a Rev or
// ModHosts that is not an integer; for a host entry, EStringListError when it
// has fewer than two fields and EHostsEntry when CheckHostEntry refuses it;
// for a file entry, ParseFileEntry's errors and EUnsafePath for a path that
// LocalPath refuses. EInOutError when the file cannot be read. A line of
// [content], [patches] or [patch_segments] that does not read is passed over, as launchers
// that know only the archives pass over the sections: its file comes from
// its archive. So is a line of [mirrors] that MirrorBase refuses.
TManifest ReadManifest(const std::string& fileName, const TWantsNormalFiles& wantsNormal);

}  // namespace quarnel
