/*
 * Tests the manifest line helpers. SplitFields splits text into fields, LocalPath maps a manifest
 * path into the client folder, and ParseFileEntry turns a path|digest|size line into a TFileEntry.
 * Bad input raises a distinct exception for each fault: EStringListError for a missing field,
 * EMalformedEntry for a bad digest, and EUnsafePath for a refused name.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "platform/UpdateScript.h"

using namespace quarnel;
using namespace std::string_literals;

TEST(SplitFields, DeliversNonEmptyFieldsLastFirst) {
    // Each character in the separator set splits, and empty fields are dropped. The rest come back
    // in reverse order, untrimmed, and an empty set leaves the text whole.
    const struct { std::string text, separators; TStringList fields; } cases[] = {
        {"A|B|C", "|", {"C", "B", "A"}},
        {"A||C", "|", {"C", "A"}},
        {"A|B|", "|", {"B", "A"}},
        {"|A", "|", {"A"}},
        {"A", "|", {"A"}},
        {"", "|", {}},
        {"|", "|", {}},
        {"||", "|", {}},
        {" A | B ", "|", {" B ", " A "}},
        {"A;B|C", "|;", {"C", "B", "A"}},
        {"A|B", "", {"A|B"}},
        {"\xcf\xf0\xe8\xe2\xe5\xf2|\xd0\x9c\xd0\xb8\xd1\x80", "|", {"\xd0\x9c\xd0\xb8\xd1\x80", "\xcf\xf0\xe8\xe2\xe5\xf2"}},
        // NUL is text, never a separator, even when the set holds one.
        {"A\0B|C"s, "|", {"C", "A\0B"s}},
        {"A\0B|C"s, "|\0"s, {"C", "A\0B"s}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitFields(c.text, c.separators), c.fields) << c.text;
}

TEST(SplitFields, FileEntryWithEmptyDigestLosesAnElement) {
    // The empty digest is dropped, so only size and path remain and index 2 is out of range.
    const TStringList fields = SplitFields("Data\\a.pak||1024", "|");
    EXPECT_EQ(fields, (TStringList{"1024", "Data\\a.pak"}));
    EXPECT_THROW(fields[2], EStringListError);
}

TEST(LocalPath, NamesFilesInsideTheClientFolderOnly) {
    // Backslash and slash both separate components, and the result is joined onto the folder with
    // slashes.
    const struct { std::string path, local; } named[] = {
        {"Data\\sub\\a.pak", "/game/Data/sub/a.pak"},
        {"a..b\\.hidden", "/game/a..b/.hidden"},
        // Empty and "." components stand for the folder they are in.
        {".\\x", "/game/x"},
        {"Data\\\\x", "/game/Data/x"},
        {"Data\\.\\x", "/game/Data/x"},
        {"Data/./sub//x", "/game/Data/sub/x"},
        // The launcher's names matter only at the top.
        {"Data\\_settings.ini", "/game/Data/_settings.ini"},
        {"files.lst.old", "/game/files.lst.old"},
    };
    for (const auto& c : named) EXPECT_EQ(LocalPath("/game/", c.path), c.local) << c.path;

    const std::string refused[] = {
        // Outside the folder.
        "\\etc\\passwd", "/etc/passwd", "C:\\Windows\\hosts", "c:x", "..\\x", "Data\\..\\..\\x", "Data/../x", "..",
        // No file named.
        "", ".", "Data\\", "Data\\.", "\\", ".\\",
        // Control bytes: a NUL would cut the name short, an escape reach the terminal.
        std::string("a\0b", 3), "a\x1b[2Jb", "a\nb", "a\x7f",
        // The launcher's own files, in any case.
        "_settings.ini", "_SETTINGS.INI", ".\\_settings.ini", "update.lock", "files.lst", "Files.Lst.bz2",
        ".quarnel-staging\\x", kUpdateScript};
    for (const std::string& path : refused) EXPECT_THROW(LocalPath("/game/", path), EUnsafePath) << path;
}

TEST(ParseFileEntry, TakesThreeFieldsWithA32DigitDigest) {
    const TFileEntry entry = ParseFileEntry("Data\\a.pak|0123456789abcdefABCDEF0123456789|12");
    EXPECT_EQ(entry.path, "Data\\a.pak");
    EXPECT_EQ(entry.md5, "0123456789abcdefABCDEF0123456789");
    EXPECT_EQ(entry.size.Text(), "12");
    EXPECT_EQ(entry.size.Bytes(), 12);

    // Two fields raise EStringListError before any digest check. A digest must be exactly 32 hex
    // digits of either case, so 4 digits, a g, or 33 digits are refused.
    EXPECT_THROW(ParseFileEntry("a|12"), EStringListError);
    for (const char* entry : {"a|0123|12", "a|0123456789abcdef0123456789abcdeg|1", "a|0123456789abcdef0123456789abcdef0|1"})
        EXPECT_THROW(ParseFileEntry(entry), EMalformedEntry) << entry;
}
