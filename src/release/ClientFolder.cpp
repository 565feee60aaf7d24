/*
 * Tells whether a name is one of the launcher's own files by comparing it with each fixed name,
 * ignoring case.
 */
#include "release/ClientFolder.h"

#include <algorithm>
#include <initializer_list>

#include "release/ManifestPath.h"

namespace quarnel {

bool IsLauncherFile(std::string_view name) {
    // For example, "Files.LST" matches kManifestName, "files.lst".
    return std::ranges::any_of(std::initializer_list<std::string_view>{kSettingsFileName, kRunLockName, kManifestName,
                                                                       kManifestArchiveName, kStagingDirName, kLogName,
                                                                       kUpdateScript},
                               [name](std::string_view own) { return SameIgnoringCase(name, own); });
}


}  // namespace quarnel
