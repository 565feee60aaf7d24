// What only the Windows programs do: the system's share modes, the swap
// batch file, the desktop link, the hosts folder, renames that replace,
// UTF-8 names and file stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileLock.h"
#include "platform/FileStamp.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Pattern.h"
#include "platform/Shortcut.h"
#include "platform/UpdateScript.h"
#include "support/TempDir.h"

namespace quarnel {
namespace {

// Returns the temporary folder with forward slashes and a trailing slash, so every path below is
// built by appending a bare file name.
std::string Folder(const test::TempDir& dir) {
    std::string folder = dir.Path().generic_string();
    return folder + "/";
}

TEST(ShareModes, AHolderRefusesWhatItsModeDenies) {
    test::TempDir dir;
    dir.Write("data.bin", "content");
    const std::string file = Folder(dir) + "data.bin";
    // Each case opens the file a second time while holder keeps it open with the held mode;
    // allowed says whether that second open must succeed or throw EFOpenError. For example, a
    // deny-write holder lets a second reader in but refuses a writer.
    struct Case {
        uint16_t held;
        uint16_t second;
        bool allowed;
    } cases[] = {
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
    };
    for (const Case& c : cases) {
        // holder lives for one loop pass only, so each case starts with the file closed again.
        const TFileStream holder(file, c.held);
        if (c.allowed)
            EXPECT_NO_THROW(TFileStream(file, c.second)) << c.held << " " << c.second;
        else
            EXPECT_THROW(TFileStream(file, c.second), EFOpenError) << c.held << " " << c.second;
    }
    const TFileLock first(Folder(dir) + "run.lock");
    EXPECT_TRUE(first.Held());
    // A second lock on the same path while first is held does not throw; it reports that it is not
    // held.
    EXPECT_FALSE(TFileLock(Folder(dir) + "run.lock").Held());
}

TEST(UpdateScript, EndsOnlyTheLauncherAndNeverDeletesItsExecutable) {
    test::TempDir dir;
    const std::string folder = Folder(dir);
    // The kill is filtered on both the pid and the image name, so only a process matching both is
    // ended. A two-second wait must appear as a ping count of three.
    WriteUpdateScript(folder, "Launcher.exe", 4321, std::chrono::seconds(2));
    std::string script = ReadWholeFile(folder + kUpdateScript);
    EXPECT_NE(script.find("taskkill /f /fi \"PID eq 4321\" /fi \"IMAGENAME eq Launcher.exe\""), std::string::npos)
        << script;
    EXPECT_NE(script.find("ping -n 3 127.0.0.1"), std::string::npos) << script;
    // No Launcher.exe.New exists yet, so the script must contain no move at all.
    EXPECT_EQ(script.find("move"), std::string::npos) << "no new executable, nothing to move\n" << script;
    EXPECT_NE(script.find("start \"\" \"Launcher.exe\"\r\n"), std::string::npos) << script;

    // Once a .New file sits beside the executable, the script must move it over the old one and
    // delete files.lst. It must never issue a del on Launcher.exe itself.
    dir.Write("Launcher.exe.New", "new");
    WriteUpdateScript(folder, "Launcher.exe", 4321, std::chrono::seconds(0));
    script = ReadWholeFile(folder + kUpdateScript);
    EXPECT_NE(script.find("move /y \"Launcher.exe.New\" \"Launcher.exe\""), std::string::npos) << script;
    EXPECT_EQ(script.find("del /f /q \"Launcher.exe\""), std::string::npos) << script;
    EXPECT_NE(script.find("del /f /q \"files.lst\""), std::string::npos) << script;

    // A name holding a percent sign and a pid of 0 must both be refused with EInvalidOperation.
    EXPECT_THROW(WriteUpdateScript(folder, "Laun%PATH%cher.exe", 4321), EInvalidOperation);
    EXPECT_THROW(WriteUpdateScript(folder, "Launcher.exe", 0), EInvalidOperation);
}

TEST(DesktopShortcut, IsAShellLinkOnTheDesktop) {
    const std::string desktop = DesktopDirectory();
    // The desktop folder must exist before the link can be written into it.
    ASSERT_TRUE(ForceDirectories(desktop));
    const std::string link = desktop + "/Quarnel Test Link.lnk";
    // Removes a link left by an earlier run, so the read below only sees the one made now. The
    // result is ignored because there may be nothing to delete.
    DeleteFile(link);
    CreateDesktopShortcut("Quarnel Test Link", GetCurrentDir(), "A test", "");
    std::string content;
    // This overload of ReadWholeFile fills content and returns 0 on success.
    ASSERT_EQ(ReadWholeFile(link, content), 0);
    // A shell link starts with its header's size, 0x4C, and the link class's id.
    ASSERT_GE(content.size(), 20u);
    EXPECT_EQ(content.substr(0, 4), std::string("\x4C\0\0\0", 4));
    EXPECT_EQ(content.substr(4, 4), std::string("\x01\x14\x02\x00", 4));
    EXPECT_TRUE(DeleteFile(link));
}

TEST(HostsFile, IsInTheSystemsDriversFolder) {
    const char* root = std::getenv("SystemRoot");
    ASSERT_NE(root, nullptr);
    std::string expected = root;
    // SystemRoot uses backslashes, while SystemHostsDir is expected in forward-slash form with a
    // trailing slash.
    for (char& c : expected)
        if (c == '\\') c = '/';
    EXPECT_EQ(SystemHostsDir(), expected + "/System32/drivers/etc/");
}

TEST(Files, RenamesReplaceAndNamesAreUtf8) {
    test::TempDir dir;
    const std::string folder = Folder(dir);
    // The name holds non-ASCII UTF-8 bytes, to check that the file functions pass UTF-8 names
    // through.
    const std::string name = folder + "\xd0\xbf\xd0\xb0\xd0\xba \xe2\x84\x96" "1.txt";
    WriteWholeFile(name, "one\r\ntwo\n");
    WriteWholeFile(folder + "new.txt", "three\n");
    // RenameOver returns 0 and replaces the existing target instead of failing because it exists.
    EXPECT_EQ(RenameOver((folder + "new.txt").c_str(), name.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(name), "three\n");
    EXPECT_FALSE(FileExists(folder + "new.txt"));
    // The bytes go through as they are: no text mode turns LF into CR LF.
    WriteWholeFile(name, "a\nb");
    EXPECT_EQ(FileSize(name), 3);
    // After the rename only the renamed file is left in the folder.
    EXPECT_EQ(dir.Files().size(), 1u);
}

TEST(Files, StampsCountNanosecondsFrom1970AsOnPosix) {
    test::TempDir dir;
    const std::string name = Folder(dir) + "stamped.txt";
    WriteWholeFile(name, "x");
    const TFileStamp stamp = StampOfPath(name);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // One day in nanoseconds. A stamp counted from another epoch, such as the 1601 one of Windows
    // file times, would miss by centuries rather than by a day.
    constexpr int64_t kDay = 86'400'000'000'000;
    EXPECT_LT(std::abs(stamp.mtimeNs - now), kDay) << stamp.mtimeNs;
    EXPECT_LT(std::abs(stamp.ctimeNs - now), kDay) << stamp.ctimeNs;
    // ChangedJustNow must report true for a file written a moment before.
    EXPECT_TRUE(ChangedJustNow(stamp)) << "written a moment ago";
}

TEST(Patterns, MatchAsTheShellDoesWithSlashesAsAnyCharacter) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"*.exe", "bin/game.exe", true}, {"Data/*", "Data/a/b.pak", true}, {"?", "/", true},
        {"*.exe", "game.exe.New", false}, {"[a-c]x", "bx", true}, {"[!a-c]x", "bx", false},
        {"[^a-c]x", "dx", true}, {"\\*", "*", true}, {"\\*", "a", false},
        {"[", "[", true}, {"a[]]b", "a]b", true}, {"", "", true}, {"", "a", false},
        {"logs", "logs/x", false}, {"logs*", "logs/x", true},
    };
    // Taken together, the cases show the following. Both * and ? match '/'. Both ! and ^ negate a
    // class. A backslash escapes. A lone [ matches itself, and a ] first in a class is literal.
    // The whole text must match, so "logs" does not match "logs/x" but "logs*" does.
    for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace quarnel
