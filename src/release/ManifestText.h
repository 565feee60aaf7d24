// The text of a release's manifest, as the launcher's reader (TListFile) takes it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "release/Manifest.h"

namespace quarnel {

// The [settings] key of a signed release's end of validity: a launcher that
// verifies signatures takes the release only until then, so that a server
// cannot hold its players at a release for good. Others ignore the key.
inline constexpr const char* kExpiresKey = "Expires";

// An Expires value: the time in UTC, "2025-03-01T12:00:00Z".
std::string FormatExpiry(std::chrono::sys_seconds time);
// The time an Expires value names, or nullopt when it is not one.
std::optional<std::chrono::sys_seconds> ParseExpiry(std::string_view text);

// Sections [settings], [hosts], [self], [files_critical] and [files_normal]
// in that order, every one written even when empty (the reader takes an
// empty block as an absent one), then [content] and [patches] when there is
// content, then [mirrors] when there are mirrors; lines ended by CR LF. Expires is written
// from expires; expiresText is only what a reader found.
std::string FormatManifest(const TManifest& manifest);

}  // namespace quarnel
