// The entries of a manifest's sections: lines of "|"-separated fields, and
// the file entry "path|md5|size" that the file sections and [self] hold.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace quarnel {

// Cuts text at every character of separators and returns the non-empty
// pieces last first: "A|B|C" gives C, B, A and "A||C" gives C, A.
// A NUL character is never a separator, even when separators holds one.
TStringList SplitFields(std::string_view text, std::string_view separators);

// The fields of a file entry ("path|md5|size") as SplitFields delivers them.
enum TFileEntryField { kSizeField = 0, kDigestField = 1, kPathField = 2 };

// A malformed entry of a file section: a digest that is not 32 hex digits.
class EMalformedEntry : public Exception {
public:
    explicit EMalformedEntry(const std::string& entry) : Exception("Malformed manifest entry: " + entry) {}
};

// One file of a release: its manifest path ("\" between folders), the hex
// MD5 of its content and its size in bytes. The size stays text: a launcher
// converts it where it uses it, and fails there when it does not read.
struct TFileEntry {
    std::string path;
    std::string md5;
    std::string size;
};

// Splits a "path|md5|size" entry. An entry with fewer than three fields
// raises the list's index error; a digest that is not 32 hex digits (of
// either case) raises EMalformedEntry. The size is left as text.
TFileEntry ParseFileEntry(std::string_view entry);

// The entry's line, "path|md5|size".
std::string FormatFileEntry(const TFileEntry& entry);

}  // namespace quarnel
