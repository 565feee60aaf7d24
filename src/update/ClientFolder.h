// The launcher's own files in the client folder. No manifest path may name
// one of them: a release could otherwise overwrite the settings or the run's
// working files with the server's content.
#pragma once

#include <string_view>

#include "platform/UpdateScript.h"

namespace quarnel {

inline constexpr const char* kSettingsFileName = "_settings.ini";
// Two runs in one client folder would share the manifest and the staging
// folder; the second one to come gives way.
inline constexpr const char* kRunLockName = "update.lock";
inline constexpr const char* kManifestName = "files.lst";
inline constexpr const char* kManifestArchiveName = "files.lst.bz2";
// Every archive, partial download and staged file of a run is kept here,
// inside the client folder so that the final renames stay on one file system.
// The run empties it at its start.
inline constexpr const char* kStagingDirName = ".quarnel-staging";
// The runs' log.
inline constexpr const char* kLogName = "update.log";
// The self-update's swap script is kUpdateScript.

// True when name, a first path component, names one of the files above.
// Letters compare without regard to case, as on the players' file systems.
bool IsLauncherFile(std::string_view name);

}  // namespace quarnel
