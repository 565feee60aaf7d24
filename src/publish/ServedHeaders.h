// The header values a release's files are served with, by their path in the
// release: the same from the tool's own server and from a bucket.
#pragma once

#include <string_view>

namespace quarnel {

// What a browser needs to show a news page served from the release; the
// release's own files are bytes.
const char* ContentType(std::string_view path);

// How long a cache between the server and a launcher may hand out a file
// without asking again. An object is named by its content and never changes
// once written: it may be kept for good. Every other name gets new bytes
// with a new release, the manifest and its signature above all, which must
// never reach a launcher from two releases: a cache asks every time, with
// the validators. relative: "/" between folders, no leading "/".
const char* CachePolicy(std::string_view relative);

// Whether the file at relative is named by its content.
bool IsContentNamed(std::string_view relative);

}  // namespace quarnel
