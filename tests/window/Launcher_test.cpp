// The launcher as a player starts it: its own process in a client folder,
// a release and a news page on a loopback server, the X server of the tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>

#include "settings/Profile.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "window/WindowSupport.h"

// The process's environment as POSIX keeps it, a null-terminated array of "NAME=value" strings;
// the launcher is given a copy of it in which only HOME differs.
extern char** environ;

using namespace quarnel;
using namespace quarnel::test;

namespace {

// The launcher's process, ended with the test.
class Launcher {
public:
    // Starts program as its own process, in folder and with HOME set to home, and keeps its id
    // until the destructor ends it. A failed posix_spawn throws std::runtime_error, so no object
    // exists for a process that never started.
    Launcher(const std::filesystem::path& folder, const std::filesystem::path& home,
             std::string program = QUARNEL_LAUNCHER) {
        // The strings live in environment because envp only points into them; they must outlive
        // the posix_spawn call below. rfind with position 0 is a prefix test, so every variable
        // but HOME is copied as it is.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string(*variable).rfind("HOME=", 0) != 0) environment.emplace_back(*variable);
        environment.push_back("HOME=" + home.string());
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        // posix_spawn takes char* arrays closed by a null entry; program is a by-value copy, so
        // data() can give the writable pointer it needs.
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child changes to folder before its program starts, so the launcher runs as if
        // started from the client folder while the test's own working directory stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + program);
    }
    // SIGTERM and then a blocking waitpid, so the launcher has ended and been reaped before the
    // test's folders and server are torn down.
    ~Launcher() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // False once the process has ended.
    bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// True when the size.x by size.y block of screen whose top-left is at matches the same-sized
// top-left block of picture in red, green and blue; the first differing pixel ends the search.
// Both images must hold the whole block.
bool SameArea(const wxImage& screen, const wxPoint& at, const wxImage& picture, const wxSize& size) {
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            if (screen.GetRed(at.x + x, at.y + y) != picture.GetRed(x, y) ||
                screen.GetGreen(at.x + x, at.y + y) != picture.GetGreen(x, y) ||
                screen.GetBlue(at.x + x, at.y + y) != picture.GetBlue(x, y))
                return false;
    return true;
}

// name is joined to QUARNEL_ASSETS_DIR with no separator added, and the file is read as PNG.
wxImage Asset(const char* name) {
    return wxImage(std::string(QUARNEL_ASSETS_DIR) + name, wxBITMAP_TYPE_PNG);
}

}  // namespace

// A client at revision 1 with Installed=0 meets a published revision 3. The test checks that the
// run reaches revision 3 and leaves every published file in the client, that the first-run marker
// and desktop entry are written, and that the window's X shape and its centred position are right.
// It also checks that Play is drawn lit again and the news page fills the panel.
TEST(Launcher, UpdatesTheClientShowsTheNewsAndKeepsItsShape) {
    ReleaseFixture release;
    release.rev = 3;
    release.critical = {{"Wow.exe", "MZ the game"}, {"Data/common.dat", std::string(300000, 'c')}};
    release.normal = {{"Data/patch-3.dat", std::string(200000, 'p')}, {"readme.txt", "Вперёд!\n"}};
    release.Publish();
    TestHttpServer server;
    server.ServeFolder(release.folder.Path().string(), "/release");
    // The page's own background, #1b2a3c; finding it on the panel at two far-apart points tells
    // the page is loaded and stretched over it.
    const wxColour newsColour(0x1B, 0x2A, 0x3C);
    server.Respond("/news.html", 200,
                   "<html><body style='margin:0;background:#1b2a3c;color:#c8d4e4;font:15px sans-serif'>"
                   "<h2 style='margin:18px'>Новости Quarnel</h2><p style='margin:18px'>Обновление 3: новые земли, "
                   "исправления и подарки для всех героев.</p></body></html>",
                   "text/html; charset=utf-8");

    // home gets a Desktop folder because Installed=0 makes this start put the desktop entry there,
    // checked further down.
    TempDir client, home;
    std::filesystem::create_directory(home.Path() / "Desktop");
    client.Write("Wow.exe", "an old game");
    client.Write("_settings.ini", "[main]\r\nNewsUrl=" + server.Url("/news.html") +
                                      "\r\nUpdatesUrl=" + server.Url("/release") +
                                      "\r\nLinkName=Quarnel\r\nInstalled=0\r\nCreateBackup=0\r\nAtRevision=1\r\n");

    // The window is found by its title; the wait also stops if the launcher has ended, so the next
    // assert reports that instead of a timeout.
    Launcher launcher(client.Path(), home.Path());
    unsigned long window = 0;
    ASSERT_TRUE(PumpUntil([&] { return (window = FindTopLevel("Brennox")) != 0 || !launcher.Running(); }));
    ASSERT_NE(window, 0u) << "the launcher ended";

    // The run is over once it has stored the revision and shown Play again.
    const auto settings = client / "_settings.ini";
    // Read from the settings file on disk; it goes from 1 to 3 only when the run has stored the
    // revision it reached.
    ASSERT_TRUE(PumpUntil([&] { return GetProfileString("main", "AtRevision", "", settings) == "3"; }));
    const wxPoint origin = ScreenPosition(window);
    const wxImage play = Asset("play_lit.png");
    wxImage screen;
    // Each try grabs a fresh screen, so the wait lasts until Play is redrawn lit and the page is
    // loaded; the last grab stays in screen for the screenshot, whether or not the wait succeeded.
    const bool shown = PumpUntil([&] {
        screen = GrabScreen();
        auto colour = [&](const wxPoint& at) {
            return wxColour(screen.GetRed(origin.x + at.x, origin.y + at.y),
                            screen.GetGreen(origin.x + at.x, origin.y + at.y),
                            screen.GetBlue(origin.x + at.x, origin.y + at.y));
        };
        // The page fills the whole panel, from its top to its bottom row.
        return SameArea(screen, origin + wxPoint(689, 484), play, {96, 99}) &&
               colour({400, 169}) == newsColour && colour({760, 480}) == newsColour;
    });
    KeepScreenshot(screen);
    ASSERT_TRUE(shown) << "Play shown again and the news page on the panel";

    // Both lists are checked, critical and normal, each file against the content the release
    // published.
    for (const auto* files : {&release.critical, &release.normal})
        for (const auto& [path, content] : *files) EXPECT_EQ(client.Read(path), content) << path;
    EXPECT_FALSE(std::filesystem::exists(client / "files.lst"));
    EXPECT_FALSE(std::filesystem::exists(client / "files.lst.bz2"));
    EXPECT_EQ(GetProfileString("main", "Installed", "", settings), "1");
    const std::string entry = home.Read("Desktop/Quarnel.desktop");
    // The Exec line must quote the launcher's canonical path, symbolic links resolved.
    EXPECT_NE(entry.find("\nExec=\"" + std::filesystem::canonical(QUARNEL_LAUNCHER).string() + "\"\n"),
              std::string::npos)
        << entry;

    // Exactly the background's non-white pixels make the window.
    const wxImage background = Asset("background.png");
    // opaque counts the pixels of background.png that are not pure white; area sums width times
    // height of the rectangles the X server reports for the window's shape, in 64 bits. Equal
    // totals mean the shape holds as many pixels as the picture has non-white ones.
    int64_t opaque = 0, area = 0;
    for (int y = 0; y < background.GetHeight(); ++y)
        for (int x = 0; x < background.GetWidth(); ++x)
            opaque += background.GetRed(x, y) != 255 || background.GetGreen(x, y) != 255 ||
                      background.GetBlue(x, y) != 255;
    for (const wxRect& rect : ShapeRectangles(window)) area += static_cast<int64_t>(rect.width) * rect.height;
    EXPECT_EQ(area, opaque);
    // For an 800 by 599 window on a 1024 by 768 screen: (224 / 2, 169 / 2) = (112, 84), the odd
    // pixel lost to integer division.
    EXPECT_EQ(origin, wxPoint((1024 - 800) / 2, (768 - 599) / 2));
    // The desktop shows through the cut-away corner.
    EXPECT_EQ(screen.GetRed(origin.x, origin.y) == 255 && screen.GetGreen(origin.x, origin.y) == 255, false);
    // An ended update run does not end the launcher.
    EXPECT_TRUE(launcher.Running());
}

// Started from a menu, in another folder: the client is the launcher's own.
TEST(Launcher, FindsItsSettingsBesideItAndUpdatesThatFolder) {
    ReleaseFixture release;
    release.rev = 2;
    release.critical = {{"Wow.exe", "MZ the game"}};
    release.Publish();
    TestHttpServer server;
    server.ServeFolder(release.folder.Path().string(), "/release");

    TempDir client, home;
    // The launcher is copied into the client folder under another name and then started with home
    // as its working directory, so it can find _settings.ini only beside its own program.
    const std::filesystem::path program = client.Path() / "QuarnelUpdater";
    std::filesystem::copy_file(QUARNEL_LAUNCHER, program);
    // A symbolic link beside the copy gives it the build's assets.
    std::filesystem::create_directory_symlink(std::filesystem::path(QUARNEL_ASSETS_DIR).parent_path(),
                                              client.Path() / "assets");
    client.Write("_settings.ini", "[main]\r\nNewsUrl=about:blank\r\nUpdatesUrl=" + server.Url("/release") +
                                      "\r\nInstalled=1\r\nAtRevision=1\r\n");

    Launcher launcher(home.Path(), home.Path(), program.string());
    const auto settings = client / "_settings.ini";
    // The wait also stops if the launcher ends, so the next line can tell that case apart.
    ASSERT_TRUE(PumpUntil([&] {
        return GetProfileString("main", "AtRevision", "", settings) == "2" || !launcher.Running();
    })) << "the run stores the revision it reached";
    EXPECT_TRUE(launcher.Running()) << "no missing-settings message ended it";
    EXPECT_EQ(client.Read("Wow.exe"), "MZ the game");
    // The log is written in the client folder, not in the working directory the launcher was
    // started in.
    EXPECT_TRUE(std::filesystem::exists(client / "update.log"));
    EXPECT_FALSE(std::filesystem::exists(home / "update.log"));
}
