// The console updater killed again and again in the middle of an update: the
// next run still brings every file to the release, and nothing the killed
// runs had in flight stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "settings/Profile.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterProgram.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Starts the updater in folder and kills it once it has printed lines status
// lines (or when it ends by itself first).
void RunAndKill(const std::string& folder, int lines) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = UpdaterProgram();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* stream = ::fdopen(out[0], "r");
    char line[4096];
    for (int seen = 0; seen < lines && std::fgets(line, sizeof line, stream) != nullptr;) seen++;
    ::kill(pid, SIGKILL);
    std::fclose(stream);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(KillLoop, EveryFileIsRightAfterThirtyKillsAndOnePlainRun) {
    TestHttpServer server;
    ReleaseFixture release;
    release.rev = 3;
    // Files that take a while to unpack, each its own content; all critical,
    // so every run checks them all.
    for (int i = 0; i < 24; ++i) {
        std::string content(150000 + i * 7919, '\0');
        for (size_t j = 0, x = static_cast<size_t>(i) + 1; j < content.size(); ++j, x = x * 1103515245 + 12345)
            content[j] = static_cast<char>('a' + (x >> 16) % 7);
        release.critical["Data/part" + std::to_string(i) + ".pak"] = content;
    }
    release.Publish();
    server.ServeFolder(release.folder.Path().string(), "/release");

    TempDir client;
    const std::string settings = "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\nInstalled=1\r\n";
    client.Write("_settings.ini", settings);
    const std::string folder = client.Path().string();

    for (int kill = 0; kill < 30; ++kill) {
        // Damage two files each time, so that every run has files to install.
        client.Write("Data/part" + std::to_string(kill * 5 % 24) + ".pak", "damaged");
        std::error_code ignored;
        fs::remove(client / ("Data/part" + std::to_string(kill * 7 % 24) + ".pak"), ignored);
        // Kill after 1 to 60 status lines: while checking, downloading and unpacking.
        RunAndKill(folder, 1 + kill * 13 % 60);
    }

    const UpdaterRun last = RunUpdater(folder);
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    for (const auto& [path, content] : release.critical) EXPECT_EQ(client.Read(path), content) << path;
    Strings expected{"_settings.ini", "update.lock", "update.log"};
    for (const auto& entry : release.critical) expected.push_back(entry.first);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(client.Files(), expected) << "nothing left in flight";
    EXPECT_FALSE(fs::exists(client / ".quarnel-staging"));
    EXPECT_EQ(GetProfileString("main", "UpdatesUrl", "", client / "_settings.ini"), server.Url("/release/"));
    EXPECT_EQ(GetProfileString("main", "AtRevision", "", client / "_settings.ini"), "3");
}
