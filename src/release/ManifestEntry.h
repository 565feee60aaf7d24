// The entries of a manifest's sections: lines of "|"-separated fields, and
// the file entry "path|md5|size" that the file sections and [self] hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "release/StringList.h"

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

// A file entry's size in bytes, with the text it was read from. A size that
// does not read as one (not a number) is no reason to refuse the manifest: a
// launcher fails the entry where it uses the size, and an entry whose file
// is already right never does. Sizes of 2 GiB and more read in full; earlier
// launchers, which take 32 bits, fail such an entry there, before any file
// is fetched, rather than make a wrong file.
class TEntrySize {
public:
    TEntrySize() = default;
    explicit TEntrySize(std::string text);

    // The size; raises EConvertError when the text is not one.
    int64_t Bytes() const;
    // The size, or nullopt when the text is not one.
    std::optional<int64_t> TryBytes() const { return bytes_; }
    const std::string& Text() const { return text_; }

    bool operator==(const TEntrySize& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::optional<int64_t> bytes_;
};

// One file of a release: its manifest path ("\" between folders), the hex
// MD5 of its content and its size.
struct TFileEntry {
    std::string path;
    std::string md5;
    TEntrySize size;
    bool operator==(const TFileEntry&) const = default;
};

// Splits a "path|md5|size" entry. An entry with fewer than three fields
// raises the list's index error; a digest that is not 32 hex digits (of
// either case) raises EMalformedEntry. The path is not checked here (see
// LocalPath), nor the size (see TEntrySize).
TFileEntry ParseFileEntry(std::string_view entry);

// The entry's line, "path|md5|size".
std::string FormatFileEntry(const TFileEntry& entry);

}  // namespace quarnel
