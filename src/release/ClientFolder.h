// The launcher's own files in the client folder. No manifest path may name
// one of them: a release could otherwise overwrite the settings or the run's
// working files with the server's content.
#pragma once

#include <cstdint>
#include <string_view>

#include "release/ReleaseNames.h"
#include "platform/UpdateScript.h"

namespace quarnel {

inline constexpr const char* kSettingsFileName = "_settings.ini";
// Two runs in one client folder would share the manifest and the staging
// folder; the second one to come gives way.
inline constexpr const char* kRunLockName = "update.lock";
// The manifest, unpacked, for the length of a run.
inline constexpr const char* kManifestName = "files.lst";
// Every archive, partial download and staged file of a run is kept here,
// inside the client folder so that the final renames stay on one file system.
// The run empties it at its start and its end, but for the downloads that
// broke off in its partial folder, which a later run continues.
inline constexpr const char* kStagingDirName = ".quarnel-staging";
inline constexpr const char* kPartialDirName = "partial";
// Beside it, kept as it is: the mirrors of the last release the client took,
// for a run that cannot reach the update server from its start.
inline constexpr const char* kKnownMirrorsName = "mirrors.lst";
// The runs' log.
inline constexpr const char* kLogName = "update.log";
// The self-update's swap script is kUpdateScript.

// Broken-off downloads kept for later runs take this much room at most.
inline constexpr int64_t kPartialLimit = int64_t{4} << 30;

// True when name, a first path component, names one of the files above or
// the manifest archive, which would also be a client file's archive on the server.
// Letters compare without regard to case, as on the players' file systems.
bool IsLauncherFile(std::string_view name);

}  // namespace quarnel
