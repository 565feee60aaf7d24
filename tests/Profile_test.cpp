/*
 * Tests for an INI-style settings file read by GetProfileString, changed by WriteProfileString and
 * queried by ProfileSectionExists. The Profile fixture gives each test a temp folder and a
 * _settings.ini path, writes and reads the file as raw bytes, and wraps reads with "<default>" as
 * the fallback so that a missing key can be told from an empty value. The tests cover the matching
 * rules under both line ends, fallbacks and the cap on value length, writes that change only the
 * needed bytes, byte order marks, missing or unwritable files, and that a write killed midway
 * leaves the old file whole.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/Exceptions.h"
#include "settings/Profile.h"
#include "support/TempDir.h"

using namespace quarnel;

namespace {

class Profile : public ::testing::Test {
protected:

    // Binary and trunc write the bytes exactly as given, with no newline translation, and replace
    // whatever the file held.
    void Put(const std::string& content) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    }
    // Binary mode so that comparisons see every CR and byte order mark exactly.
    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The "<default>" fallback differs from every value in the tests, so getting it back means the
    // key was not found.
    std::string Get(const std::string& section, const std::string& key, const std::string& def = "<default>") {
        return GetProfileString(section, key, def, path_);
    }

    test::TempDir folder_;
    // Declared after folder_, so folder_ is constructed first and this reference binds to its
    // path.
    const std::filesystem::path& dir_ = folder_.Path();
    std::string path_ = folder_ / "_settings.ini";
};

// Puts a CR before every LF, for example "a\nb\n" becomes "a\r\nb\r\n". Text that already holds CR
// LF would get a doubled CR, so it is used only on LF-only text.
std::string ToCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

TEST_F(Profile, ReadsValuesByTheMatchingRulesWithEitherLineEnd) {
    // One file exercising the rules: a comment at the top, a section before the searched one, a
    // header padded with blanks, values with blanks and tabs, quoted and half-quoted values,
    // commented-out keys, a line without '=', duplicate keys differing in case, a second [main]
    // and a later section.
    const std::string file =
        "; settings\n"
        "[other]\n"
        "NewsUrl=wrong\n"
        "AtRevision=5\n"
        "  [ Main ]  \n"
        "  newsurl =  http://news/ \t\n"
        "UpdatesUrl=\"http://up/\"\n"
        "LinkName=' My Link '\n"
        "Mixed=\"abc'\n"
        "Lone=\"\n"
        "Quoted=\"\"\n"
        "Inner=a \"b\" c\n"
        "Installed=\n"
        ";AtRevision=99\n"
        "  ; RunCustom=x.exe\n"
        "NoEquals\n"
        "Dup=first\n"
        "DUP=second\n"
        "[main]\n"
        "CreateBackup=1\n"
        "[Extra]\n"
        "AtRevision=7\n";
    const struct { const char* section; const char* key; const char* expected; } cases[] = {
        {"main", "NewsUrl", "http://news/"},       // blanks around header, key and value
        {"MAIN", "UPDATESURL", "http://up/"},      // names fold case; double quotes drop
        {"main", "LinkName", " My Link "},         // single quotes drop, blanks inside stay
        {"main", "Mixed", "\"abc'"},               // unmatched quotes stay
        {"main", "Lone", "\""},                    // one quote is not a pair
        {"main", "Quoted", ""},
        {"main", "Inner", "a \"b\" c"},
        {"main", "Installed", ""},                 // present but empty: not the default
        {"main", "AtRevision", "<default>"},       // commented out; other sections don't leak
        {"main", ";AtRevision", "<default>"},      // a comment is never a key
        {"main", "RunCustom", "<default>"},
        {"main", "NoEquals", "<default>"},
        {"main", "Dup", "first"},
        {"main", "CreateBackup", "<default>"},     // only the first [main] is searched
        {"extra", "atrevision", "7"},
        {"other", "NewsUrl", "wrong"},
        {"nosuch", "NewsUrl", "<default>"},
    };
    // Every case is checked against the LF text and its CR LF form. In the CR LF form the CR must
    // not end up in a value, for example after the trailing tab of the newsurl line.
    for (const std::string& content : {file, ToCrLf(file)}) {
        Put(content);
        for (const auto& c : cases)
            EXPECT_EQ(Get(c.section, c.key), c.expected)
                << c.section << "/" << c.key << (content == file ? " (LF)" : " (CR LF)");
    }
}

TEST_F(Profile, FallsBackToTheDefaultAndCutsLongValues) {
    // Longer than the cap, so the value read back is cut.
    const std::string longValue(3000, 'v');
    // A null expected value marks the long-value case, which is checked against the cut length
    // below.
    const struct { std::optional<std::string> content; const char* expected; } cases[] = {
        {std::nullopt, "<default>"},  // no file at all
        {"", "<default>"},
        {"[other]\r\nInstalled=1\r\n", "<default>"},
        {"Installed=1\r\n[main]\r\n", "<default>"},  // a key before any section is in none
        {"[main]\nInstalled=1", "1"},               // last line without a line end
        {"[main]\r\nInstalled=" + longValue + "\r\n", nullptr},
    };
    for (const auto& c : cases) {
        // The file is removed first, so the nullopt case really has no file and no case sees
        // another's content.
        std::filesystem::remove(path_);
        if (c.content) Put(*c.content);
        const std::string value = Get("main", "Installed");
        // For the long value, the first 2047 of the 3000 bytes come back.
        if (c.expected)
            EXPECT_EQ(value, c.expected) << c.content.value_or("(missing)");
        else
            EXPECT_EQ(value, std::string(2047, 'v'));
    }
}

TEST_F(Profile, WriteChangesOnlyWhatIsNeeded) {
    // Each case writes AtRevision=15 into [main] and gives the exact bytes expected afterwards. A
    // replaced line takes the key as passed and drops its blanks but keeps its own line end. Lines
    // the write adds always end in CR LF, even in an LF file. A line with no line end gets a CR LF
    // first. A byte order mark stays first.
    const struct { const char* name; const char* before; const char* key; const char* after; } cases[] = {
        {"replace keeps every other byte and the line's own end",
         "; top\r\n[Other]\r\nAtRevision=1\r\n  [ main ]\n  atrevision = 3 \nLinkName = x \r\n;AtRevision=2\r\n",
         "AtRevision",
         "; top\r\n[Other]\r\nAtRevision=1\r\n  [ main ]\nAtRevision=15\nLinkName = x \r\n;AtRevision=2\r\n"},
        {"replace the first of duplicates in the first section",
         "[main]\r\nAtRevision=1\r\natrevision=2\r\n[main]\r\nAtRevision=3\r\n", "AtRevision",
         "[main]\r\nAtRevision=15\r\natrevision=2\r\n[main]\r\nAtRevision=3\r\n"},
        {"replace an empty value", "[main]\nAtRevision=\n", "AtRevision", "[main]\nAtRevision=15\n"},
        {"add a key after the section's last non-blank line",
         "[main]\r\nA=1\r\n\r\n[other]\r\nAtRevision=1\r\n", "AtRevision",
         "[main]\r\nA=1\r\nAtRevision=15\r\n\r\n[other]\r\nAtRevision=1\r\n"},
        {"add a key under a bare header", "[main]\n[other]\n", "AtRevision",
         "[main]\nAtRevision=15\r\n[other]\n"},
        {"add a key behind an unterminated last line", "[main]\nA=1", "AtRevision",
         "[main]\nA=1\r\nAtRevision=15\r\n"},
        {"a commented key is not the key", "[main]\r\n;AtRevision=1\r\n", "AtRevision",
         "[main]\r\n;AtRevision=1\r\nAtRevision=15\r\n"},
        {"add the section at the end", "; c\r\n[other]\r\nB=2\r\n", "AtRevision",
         "; c\r\n[other]\r\nB=2\r\n[main]\r\nAtRevision=15\r\n"},
        {"add the section behind an unterminated last line", "[other]\nB=2", "AtRevision",
         "[other]\nB=2\r\n[main]\r\nAtRevision=15\r\n"},
        {"empty file", "", "AtRevision", "[main]\r\nAtRevision=15\r\n"},
        {"a byte order mark stays in front", "\xEF\xBB\xBF[main]\r\nAtRevision=1\r\n", "AtRevision",
         "\xEF\xBB\xBF[main]\r\nAtRevision=15\r\n"},
        {"a file of only a byte order mark", "\xEF\xBB\xBF", "AtRevision", "\xEF\xBB\xBF[main]\r\nAtRevision=15\r\n"},
    };
    // Each case starts from its own bytes, and reading the key back afterwards must give the
    // written value.
    for (const auto& c : cases) {
        Put(c.before);
        WriteProfileString("main", c.key, "15", path_);
        EXPECT_EQ(Contents(), c.after) << c.name;
        EXPECT_EQ(Get("main", c.key), "15") << c.name;
    }
}

TEST_F(Profile, ReadsPastAByteOrderMarkOnlyAtTheStart) {
    // A byte order mark at the very start is skipped, both for reading values and for finding
    // sections.
    Put("\xEF\xBB\xBF[main]\r\nUpdatesUrl=http://up/\r\n");
    EXPECT_EQ(Get("main", "UpdatesUrl"), "http://up/");
    EXPECT_TRUE(ProfileSectionExists("main", path_));
    // Anywhere else the same bytes are part of the line, so the key no longer matches.
    Put("[main]\r\n\xEF\xBB\xBFUpdatesUrl=http://up/\r\n");
    EXPECT_EQ(Get("main", "UpdatesUrl"), "<default>");
}

TEST_F(Profile, TellsWhetherASectionExists) {
    // A section exists only as a header line: a key named like it does not count, nor does a
    // commented-out header or an empty file. Header matching ignores case and blanks.
    const struct {
        const char* content;
        bool exists;
    } cases[] = {
        {"[main]", true},          {"; c\n [ MAIN ] \nA=1\n", true}, {"[other]\nmain=1\n", false},
        {";[main]\n", false}, {"", false},
    };
    for (const auto& c : cases) {
        Put(c.content);
        EXPECT_EQ(ProfileSectionExists("main", path_), c.exists) << c.content;
    }
    // A missing file reports false rather than throwing.
    EXPECT_FALSE(ProfileSectionExists("main", (dir_ / "missing.ini").string()));
}

TEST_F(Profile, WriteCreatesAMissingFile) {
    // With no file yet, the write creates one holding the section header and the key, both ending
    // in CR LF.
    WriteProfileString("main", "AtRevision", "15", path_);
    EXPECT_EQ(Contents(), "[main]\r\nAtRevision=15\r\n");
}

TEST_F(Profile, RefusedWriteNamesTheFile) {
    // Two refused targets: a folder in place of the file, and a file in a folder that does not
    // exist.
    const std::string directory = (dir_ / "folder.ini").string();
    std::filesystem::create_directory(directory);
    for (const std::string& path : {directory, (dir_ / "missing" / "_settings.ini").string()}) {
        try {
            WriteProfileString("main", "AtRevision", "15", path);
            ADD_FAILURE() << "wrote " << path;
        } catch (const EIniFileError& e) {
            // Both refusals carry the same message, naming the path as passed.
            EXPECT_EQ(e.Message(), "Unable to write to " + path);
        }
    }
    // The refused write neither removes the folder in its way nor creates the missing parent
    // folder.
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// The writing process killed halfway through the new file: the file size
// limit ends it with SIGXFSZ at the first byte past the limit. Windows has
// neither the limit nor fork.
#ifndef _WIN32
TEST_F(Profile, AWriteKilledHalfwayLeavesTheOldFileWhole) {
    // The old file is far below the 100-byte limit set in the child; the new value of 4000 bytes
    // is far above it.
    const std::string old = "[main]\r\nUpdatesUrl=http://updates.example/\r\nAtRevision=4\r\n";
    Put(old);
    // The write runs in a child so that the signal ends the child only, and the parent can inspect
    // the file afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // getrlimit first so that the hard limit keeps its value; lowering only the soft limit
        // needs no privilege.
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The default action for SIGXFSZ ends the process. Were the signal ignored, the write
        // would fail with EFBIG instead, and the child would not be killed.
        std::signal(SIGXFSZ, SIG_DFL);
        // If the write ever returns, the child leaves with _exit(0) without running destructors
        // copied from the parent, and the signal check below then fails.
        WriteProfileString("main", "NewsUrl", std::string(4000, 'n'), path_);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the size limit, so the write really was cut off partway.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "killed while it wrote";
    // The old bytes must be intact, which holds only if the new content goes somewhere other than
    // the old file until it is complete.
    EXPECT_EQ(Contents(), old);
}
#endif
