// Small string, file and process helpers shared by the update engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "update/ClientFolder.h"

namespace quarnel {

// Cuts text at every character of separators and returns the non-empty
// pieces last first: "A|B|C" gives C, B, A and "A||C" gives C, A.
// A NUL character is never a separator, even when separators holds one.
TStringList SplitFields(std::string_view text, std::string_view separators);

// The fields of a file entry ("path|md5|size") as SplitFields delivers them.
enum TFileEntryField { kSizeField = 0, kDigestField = 1, kPathField = 2 };

// Replaces every occurrence of pattern, left to right and without overlap;
// an empty pattern is never found.
std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement);

// The 1-based position of the leftmost occurrence of pattern in text that
// begins at or after position start (a start below 1 counts as 1), or 0 when
// there is none. Bytes compare exactly; an empty pattern is never found.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern);

// Deletes the folder with everything in it, if it is a folder; symbolic
// links inside are removed, never followed. Failures are ignored.
void DeleteDirectory(const std::string& path);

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

// A malformed entry of a file section: a digest that is not 32 hex digits.
class EMalformedEntry : public Exception {
public:
    explicit EMalformedEntry(const std::string& entry) : Exception("Malformed manifest entry: " + entry) {}
};

// A file entry's fields, as the manifest gives them.
struct TEntryFields {
    std::string path;
    std::string md5;
    std::string size;
};

// Splits a "path|md5|size" entry. An entry with fewer than three fields
// raises the list's index error; a digest that is not 32 hex digits (of
// either case) raises EMalformedEntry. The size is left as text.
TEntryFields ParseFileEntry(std::string_view entry);

// True when the texts are equal but for the case of ASCII letters, as two
// digest texts of one digest, or two names on a player's file system.
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quarnel
