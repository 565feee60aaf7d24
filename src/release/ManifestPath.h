// The paths of a manifest's file entries: which ones a launcher takes, the
// local file and the server archive each one names.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace quarnel {

// A manifest path that is not a plain relative file name: it would leave the
// client folder, name one of the launcher's own files, hold a control byte,
// or name no file at all.
class EUnsafePath : public Exception {
public:
    explicit EUnsafePath(const std::string& path) : Exception("Unsafe path in the manifest: " + path) {}
};

// The local file a manifest path names inside baseDir (which ends in "/"),
// with "/" between its folders. "\" and "/" both separate; empty and "."
// components name the folder they stand in and are dropped. Raises
// EUnsafePath for a path that is absolute, starts with a drive letter, has a
// ".." component or a control byte, names a launcher file at the top, or is
// left with no name at its end.
std::string LocalPath(const std::string& baseDir, std::string_view manifestPath);

// The manifest path of a file whose path relative to the client folder is
// relative, with "/" between folders: the same path with "\" between them.
std::string ManifestPathOf(std::string_view relative);

// Where the server holds the archive of a manifest path, relative to its
// base address and not URL-encoded: "Data\a.pak" is at "Data/a.pak.bz2".
std::string ArchivePath(std::string_view manifestPath);

// True when the texts are equal but for the case of ASCII letters, as two
// digest texts of one digest, or two names on a player's file system.
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quarnel
