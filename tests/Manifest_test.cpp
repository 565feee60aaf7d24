#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "release/LstFile.h"
#include "release/Manifest.h"
#include "release/ManifestPath.h"
#include "release/ManifestText.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "text/IntConv.h"

using namespace quarnel;
using namespace quarnel::test;
using Entries = std::vector<TFileEntry>;

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";

// A manifest file of the given text, read as a launcher reads it.
struct ReaderCase {
    TempDir dir;
    bool wantsNormal = true;
    // The revision the reader asked about before it read [files_normal].
    std::optional<int32_t> askedFor;

    TManifest Read(const std::string& text) {
        dir.Write("files.lst", text);
        return ReadManifest(dir / "files.lst", [this](int32_t rev) {
            askedFor = rev;
            return wantsNormal;
        });
    }
};

// A manifest text with these lines for the sections given; the others empty.
std::string Text(const std::string& settings, const std::string& hosts, const std::string& self,
                 const std::string& critical, const std::string& normal) {
    return "[settings]\r\n" + settings + "[/settings]\r\n[hosts]\r\n" + hosts + "[/hosts]\r\n[self]\r\n" + self +
           "[/self]\r\n[files_critical]\r\n" + critical + "[/files_critical]\r\n[files_normal]\r\n" + normal +
           "[/files_normal]\r\n";
}

const std::string kSettings = "Rev|3\r\nModHosts|1\r\n";

}  // namespace

TEST(ManifestReader, ReadsWhatThePublishToolWrites) {
    TManifest written;
    written.rev = 42;
    written.modHosts = true;
    written.expires = std::chrono::sys_days(std::chrono::year(2031) / 2 / 28) + std::chrono::hours(23);
    written.hosts = {{"203.0.113.10", "game-login"}, {"2001:db8::1", "game-world"}};
    written.self = FileOf("Launcher", "new launcher");
    written.critical = {FileOf("Game.bin", "game")};
    // A file listed twice is two entries.
    written.normal = {FileOf("Data\\a.pak", "a"), FileOf("Data\\sub dir\\b.pak", "b"), FileOf("Data\\a.pak", "a")};
    ReaderCase c;
    const TManifest read = c.Read(FormatManifest(written));
    EXPECT_EQ(read.rev, 42);
    EXPECT_TRUE(read.modHosts);
    EXPECT_EQ(read.expires, written.expires);
    EXPECT_EQ(read.expiresText, "2031-02-28T23:00:00Z");
    EXPECT_EQ(read.hosts, written.hosts);
    EXPECT_EQ(read.self, written.self);
    EXPECT_EQ(read.critical, written.critical);
    EXPECT_EQ(read.normal, written.normal);
    EXPECT_EQ(c.askedFor, 42);
}

TEST(ManifestReader, ReadsTheContentSectionsAndPassesOverLinesThatDoNotRead) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    TManifest written;
    written.rev = 3;
    written.critical = {FileOf("Game.bin", "game")};
    written.normal = {FileOf("Data\\a.pak", "a")};
    written.content["Game.bin"] = {a, 120, {{b, 7}, {c, 9}}};
    written.content["Data\\a.pak"] = {b, 0, {}};
    ReaderCase r;
    const std::string text = FormatManifest(written);
    EXPECT_EQ(r.Read(text).content, written.content);
    // The sections launchers that know only the archives read are as they were.
    EXPECT_EQ(r.Read(text).critical, written.critical);

    const std::string bad = Text("Rev|3\r\nModHosts|0\r\n", "", "", "", "") + "[content]\r\n" +
                            "Game.bin|" + a + "|12\r\n" +          // good
                            "Up.bin|" + a.substr(1) + "|1\r\n" +   // short digest
                            "Up2.bin|" + std::string(64, 'A') + "|1\r\n" +  // not lowercase
                            "../x|" + c + "|-1\r\n" +               // not a size
                            "[/content]\r\n[patches]\r\n" +
                            "Game.bin|" + b + "|5\r\n" +
                            "Gone.bin|" + b + "|5\r\n" +            // no content line
                            "Game.bin|../../etc/passwd|5\r\n" +     // not a digest
                            "[/patches]\r\n";
    const TManifest read = r.Read(bad);
    ASSERT_EQ(read.content.size(), 1u);
    EXPECT_EQ(read.content.at("Game.bin"), (TContentEntry{a, 12, {{b, 5}}}));
}

TEST(ManifestReader, PatchFramesAreReadInOrderAndAPatchWithAFrameThatDoesNotReadIsDropped) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), f1(64, '1'), f2(64, '2');
    TManifest written;
    written.critical = {FileOf("Game.bin", "game"), FileOf("Other.bin", "other")};
    written.content["Game.bin"] = {a, 100, {{b, 7, {}}, {c, 30, {{0, 50, 60, 10, f1}, {40, 60, 40, 20, f2}}}}};
    written.content["Other.bin"] = {d, 100, {}};
    ReaderCase r;
    std::string text = FormatManifest(written);
    EXPECT_EQ(r.Read(text).content, written.content);
    // Whole patches stay where launchers that know no frames find them, alone.
    EXPECT_NE(text.find("[patches]\r\nGame.bin|" + b + "|7\r\n[/patches]"), std::string::npos) << text;

    // A frame line that does not read takes its whole patch with it; the
    // other patches stay.
    written.content["Game.bin"].patches.pop_back();
    text = FormatManifest(written) + "[patch_segments]\r\nOther.bin|" + a + "|0|10|100|5|" + f1 + "\r\nOther.bin|" + a + "|x|10|0|5|" + f2 +
            "\r\nOther.bin|" + b + "|0|10|100|5|" + f1 + "\r\nNone.bin|" + a + "|0|10|100|5|" + f1 +
            "\r\n[/patch_segments]\r\n";
    const TManifest read = r.Read(text);
    EXPECT_EQ(read.content.at("Game.bin"), written.content.at("Game.bin"));
    EXPECT_EQ(read.content.at("Other.bin").patches, (std::vector<TPatchEntry>{{b, 5, {{0, 10, 100, 5, f1}}}}));
    EXPECT_FALSE(read.content.contains("None.bin"));
}

// Sizes of 2 GiB and more go through the manifest whole: the file entry,
// the copy, the patch and its frames. A launcher that reads 32 bits refuses
// such an entry where it needs the size, before it fetches a byte.
TEST(ManifestReader, SizesOf2GiBAndMoreReadInFull) {
    const std::string a(64, 'a'), b(64, 'b'), f1(64, '1'), f2(64, '2');
    const int64_t big = (int64_t(5) << 30) + 3, copy = (int64_t(3) << 30) + 1;
    TManifest written;
    written.critical = {{"Big.pak", kDigest, TEntrySize(std::to_string(big))}, FileOf("Small.bin", "small")};
    written.content["Big.pak"] = {
        a, copy, {{b, 30, {{int64_t(4) << 30, 96 << 20, big - 1, 10, f1}, {0, 96 << 20, 1, 20, f2}}}}};
    ReaderCase r;
    const TManifest read = r.Read(FormatManifest(written));
    EXPECT_EQ(read.critical, written.critical);
    ASSERT_EQ(read.critical.size(), 2u);
    EXPECT_EQ(read.critical[0].size.Bytes(), big);
    EXPECT_EQ(read.critical[0].size.TryBytes(), big);
    EXPECT_EQ(read.content, written.content);
    int32_t asBefore = 0;
    EXPECT_FALSE(TryStrToInt(read.critical[0].size.Text(), asBefore));
    // Below 2 GiB every form a 32-bit reader takes reads as the same number.
    for (const char* text : {"7", " +7", "-7", "$FFFFFFFF", "0x10", "2147483647", "-2147483648"}) {
        ASSERT_TRUE(TryStrToInt(text, asBefore)) << text;
        EXPECT_EQ(TEntrySize(text).TryBytes(), asBefore) << text;
    }
}

// A frame whose window is several ranges of the base is written so that a
// launcher which knows one range passes over its line, and with it the
// patch; one that knows ranges reads them back, and refuses lists it could
// not apply.
TEST(ManifestReader, AFrameOfSeveralRangesRoundTripsAndBadRangeListsDropThePatch) {
    const std::string a(64, 'a'), b(64, 'b'), f1(64, '1'), f2(64, '2');
    TManifest written;
    written.critical = {FileOf("Game.bin", "game")};
    TPatchSegment ranged{100, 30, 50, 5, f1, {{100, 10}, {400, 20}}};
    written.content["Game.bin"] = {a, 100, {{b, 12, {{0, 64, 60, 7, f2}, ranged}}}};
    ReaderCase r;
    const std::string text = FormatManifest(written);
    EXPECT_NE(text.find("Game.bin|" + b + "|100:10,400:20|30|50|5|" + f1), std::string::npos) << text;
    EXPECT_EQ(r.Read(text).content, written.content);

    const struct {
        const char* window;
        const char* length;
        bool reads;
    } windows[] = {
        {"100:10,400:20", "30", true},
        {"100", "30", true},
        {"100:30", "30", false},          // one range is written as its offset
        {"100:10,400:20", "31", false},   // not the window's length
        {"400:20,100:10", "30", false},   // out of order
        {"100:10,105:20", "30", false},   // overlapping
        {"100:10,110:20", "30", false},   // touching: one range
        {"100:0,400:30", "30", false},    // empty range
        {"100:10,,400:20", "30", false},
        {"100:10,400:", "30", false},
        {"100:10,400:20,", "30", false},
        {"-1:10,400:20", "30", false},
    };
    for (const auto& w : windows) {
        const std::string lines = "[patch_segments]\r\nGame.bin|" + b + "|" + w.window + "|" + w.length + "|50|5|" +
                                  f1 + "\r\n[/patch_segments]\r\n";
        TManifest base = written;
        base.content["Game.bin"].patches.clear();
        const TManifest read = r.Read(FormatManifest(base) + lines);
        EXPECT_EQ(read.content.at("Game.bin").patches.size(), w.reads ? 1u : 0u) << w.window << " " << w.length;
    }
}

TEST(ManifestReader, TheContentSectionsLeaveWhatOlderReadersReadByteForByte) {
    TManifest manifest;
    manifest.rev = 5;
    manifest.self = FileOf("Launcher.exe", "launcher");
    manifest.critical = {FileOf("Game.bin", "game")};
    manifest.normal = {FileOf("Data\\a.pak", "a")};
    const std::string archivesOnly = FormatManifest(manifest);
    manifest.content["Game.bin"] = {std::string(64, 'a'), 120, {{std::string(64, 'b'), 7}}};
    const std::string withContent = FormatManifest(manifest);
    // Everything a launcher that knows only the archives reads comes first, as it was.
    ASSERT_TRUE(withContent.starts_with(archivesOnly));
    EXPECT_TRUE(withContent.substr(archivesOnly.size()).starts_with("[content]"));
    ReaderCase r;
    const TManifest read = r.Read(withContent);
    EXPECT_EQ(read.critical, manifest.critical);
    EXPECT_EQ(read.normal, manifest.normal);
    EXPECT_EQ(read.self, manifest.self);
}

TEST(ManifestReader, MirrorsComeLastAndOnlyHttpBaseUrlsAreRead) {
    TManifest manifest;
    manifest.rev = 5;
    manifest.critical = {FileOf("Game.bin", "game")};
    manifest.content["Game.bin"] = {std::string(64, 'a'), 120, {}};
    const std::string before = FormatManifest(manifest);
    manifest.mirrors = {"https://cdn.example.org/game/", "http://203.0.113.7:8080/"};
    const std::string text = FormatManifest(manifest);
    // Older readers, and those that know only the content sections, find theirs as they were.
    ASSERT_TRUE(text.starts_with(before));
    EXPECT_EQ(text.substr(before.size()),
              "[mirrors]\r\nhttps://cdn.example.org/game/\r\nhttp://203.0.113.7:8080/\r\n[/mirrors]\r\n");
    ReaderCase r;
    TManifest read = r.Read(text);
    EXPECT_EQ(read.mirrors, manifest.mirrors);
    EXPECT_EQ(read.content, manifest.content);
    EXPECT_EQ(read.critical, manifest.critical);

    // A line that reads comes back with its "/"; every other is passed over.
    const std::string lines[] = {
        "https://a.example/rel",  // good, "/" added
        "ftp://b.example/",       "file:///srv/rel/", "https://",  "http:///path/", "HTTPS://c.example/",
        "https://d.example/a b/", "https://e.example/\x01/", "https://f.example/a|b/", "mirror.example.org/",
        " http://h.example/",  // good: the reader takes every line without the blanks around it
    };
    std::string section;
    for (const std::string& line : lines) section += line + "\r\n";
    read = r.Read(Text(kSettings, "", "", "", "") + "[mirrors]\r\n" + section + "[/mirrors]\r\n");
    EXPECT_EQ(read.mirrors, (std::vector<std::string>{"https://a.example/rel/", "http://h.example/"}));
    EXPECT_TRUE(r.Read(Text(kSettings, "", "", "", "")).mirrors.empty());
}

TEST(ManifestReader, ReadsOnlyTheSectionsARunActsOn) {
    const std::string badFile = "a.pak|not a digest|1\r\n", badHost = "login.example|game-login\r\n";
    {
        // [files_normal] only when the run asks for it; what it holds is not
        // looked at otherwise.
        ReaderCase c;
        c.wantsNormal = false;
        const TManifest read = c.Read(Text(kSettings, "", "", EntryOf("Game.bin", "g") + "\r\n", badFile));
        EXPECT_EQ(c.askedFor, 3);
        EXPECT_EQ(read.critical, Entries{FileOf("Game.bin", "g")});
        EXPECT_TRUE(read.normal.empty());
    }
    {
        // [hosts] only with ModHosts 1.
        ReaderCase c;
        const TManifest read = c.Read(Text("Rev|3\r\nModHosts|2\r\n", badHost, "", "", ""));
        EXPECT_FALSE(read.modHosts);
        EXPECT_TRUE(read.hosts.empty());
    }
    {
        // [self] up to its first entry; no Expires reads as none.
        ReaderCase c;
        const TManifest read =
            c.Read(Text(kSettings, "", EntryOf("Launcher", "l") + "\r\n" + badFile, "", ""));
        EXPECT_EQ(read.self, FileOf("Launcher", "l"));
        EXPECT_FALSE(read.expires);
        EXPECT_EQ(read.expiresText, "");
    }
    {
        // A section that is absent, holds only blank lines, or begins with
        // the line "FAIL" holds nothing, whatever follows that line.
        ReaderCase c;
        const TManifest read = c.Read("[settings]\r\n" + kSettings + "[/settings]\r\n[hosts]\r\nFAIL\r\n" + badHost +
                                      "[/hosts]\r\n[self]\r\n\r\n[/self]\r\n[files_normal]\r\nFAIL\r\n" + badFile +
                                      "[/files_normal]\r\n");
        EXPECT_TRUE(read.modHosts);
        EXPECT_TRUE(read.hosts.empty());
        EXPECT_FALSE(read.self);
        EXPECT_TRUE(read.critical.empty());
        EXPECT_TRUE(read.normal.empty());
    }
}

TEST(ManifestReader, ASizeThatDoesNotReadIsLeftToWhereItIsUsed) {
    ReaderCase c;
    const TManifest read = c.Read(Text(kSettings, "", "", "a.pak|" + kDigest + "|12x\r\nb.pak|" + kDigest +
                                                                "|9223372036854775808\r\nc.pak|" + kDigest + "|7\r\n", ""));
    ASSERT_EQ(read.critical.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(read.critical[i].size.TryBytes()) << i;
        EXPECT_THROW(read.critical[i].size.Bytes(), EConvertError) << i;
    }
    EXPECT_EQ(read.critical[0].size.Text(), "12x");
    EXPECT_EQ(read.critical[2].size.Bytes(), 7);
    EXPECT_EQ(FormatFileEntry(read.critical[0]), "a.pak|" + kDigest + "|12x");
}

TEST(ManifestReader, RefusesAManifestThatIsNotAPlainListOfClientFiles) {
    const struct {
        const char* what;
        std::string text;
        bool (*raises)(std::exception_ptr);
    } cases[] = {
        {"a block never closed", Text(kSettings, "", "", "", "") + "[self]\r\n", Raises<EMalformedManifest>},
        {"no Rev", Text("ModHosts|0\r\n", "", "", "", ""), Raises<EConvertError>},
        {"a Rev that is no number", Text("Rev|x\r\nModHosts|0\r\n", "", "", "", ""), Raises<EConvertError>},
        {"no ModHosts", Text("Rev|3\r\n", "", "", "", ""), Raises<EConvertError>},
        // Host entries: only an address and a host name may go into the
        // system's hosts file.
        {"a host entry with one field", Text(kSettings, "203.0.113.10|game-world\r\ngame-login\r\n", "", "", ""),
         Raises<EStringListError>},
        {"a host entry whose address is empty", Text(kSettings, "|game-login\r\n", "", "", ""),
         Raises<EStringListError>},
        {"an address that is a name", Text(kSettings, "login.example|game-login\r\n", "", "", ""),
         Raises<EHostsEntry>},
        {"an address that carries a second host",
         Text(kSettings, "203.0.113.10 bank.example|game-login\r\n", "", "", ""), Raises<EHostsEntry>},
        {"a host that is a comment", Text(kSettings, "203.0.113.10|#game-login\r\n", "", "", ""),
         Raises<EHostsEntry>},
        {"a host with a blank", Text(kSettings, "203.0.113.10|game-login other\r\n", "", "", ""),
         Raises<EHostsEntry>},
        // File entries, in every file section.
        {"a file entry with two fields", Text(kSettings, "", "", "a.pak||12\r\n", ""), Raises<EStringListError>},
        {"a self entry with two fields", Text(kSettings, "", "Launcher|12\r\n", "", ""), Raises<EStringListError>},
        {"a short digest", Text(kSettings, "", "", "", "a.pak|0123|1\r\n"), Raises<EMalformedEntry>},
        {"a long digest", Text(kSettings, "", "", "a.pak|" + kDigest + "0|1\r\n", ""), Raises<EMalformedEntry>},
        {"a self digest that is not one", Text(kSettings, "", "Launcher|x|12\r\n", "", ""), Raises<EMalformedEntry>},
        {"a path leaving the folder", Text(kSettings, "", "", "..\\..\\etc\\passwd|" + kDigest + "|1\r\n", ""),
         Raises<EUnsafePath>},
        {"an absolute path", Text(kSettings, "", "", "", "/etc/passwd|" + kDigest + "|1\r\n"), Raises<EUnsafePath>},
        {"the launcher's settings", Text(kSettings, "", "", "_settings.ini|" + kDigest + "|1\r\n", ""),
         Raises<EUnsafePath>},
        {"the launcher's settings as the launcher", Text(kSettings, "", "_SETTINGS.INI|" + kDigest + "|5\r\n", "", ""),
         Raises<EUnsafePath>},
        {"a NUL byte in a path", Text(kSettings, "", "", std::string("a\0b|", 4) + kDigest + "|1\r\n", ""),
         Raises<EUnsafePath>},
    };
    for (const auto& k : cases) {
        ReaderCase c;
        std::exception_ptr escaped;
        try {
            c.Read(k.text);
        } catch (...) {
            escaped = std::current_exception();
        }
        ASSERT_TRUE(escaped) << k.what;
        EXPECT_TRUE(k.raises(escaped)) << k.what;
    }
}
