#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/Process.h"
#include "platform/UpdateScript.h"
#include "support/Checks.h"
#include "support/Bz2Fixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "support/md5.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"

using namespace quarnel;
using namespace quarnel::test;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Waits for what a detached process leaves behind; false when it never comes.
bool WaitFor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The files in a folder, folders left out.
Strings Names(const fs::path& folder) {
    Strings names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteProgram(const TempDir& dir, const std::string& name, const std::string& text) {
    dir.Write(name, text);
    fs::permissions(dir.Path() / name, fs::perms::owner_all);
}

// A process this test started: killed and reaped if the test leaves early.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A client folder with the launcher "Launcher" in it, and a server release folder.
struct SelfUpdateCase {
    TestHttpServer server;
    TempDir release, client;
    WorkerHarness h;
    std::string updatesUrl = server.Url("/release/");
    std::string status;

    SelfUpdateCase() {
        server.ServeFolder(release.Path().string(), "/release");
        client.Write("Launcher", "old launcher");
    }

    std::exception_ptr Update(const TFileEntry& entry) {
        return h.Run([&](ScriptedWorker& w) {
            w.BaseDir = client.Path().string() + "/";
            w.UpdatesUrl = updatesUrl;
            w.ScriptDelay = 0s;
            w.SelfUpdate(entry);
            status = w.StatusText;
        });
    }

    // The channel's traffic apart from the file gauge's position.
    Strings Shown() const {
        Strings shown;
        for (const auto& line : h.view.log)
            if (line.rfind("pos0:", 0) != 0) shown.push_back(line);
        return shown;
    }
};

}  // namespace

TEST(WriteUpdateScript, SwapsTheExecutableOnlyWhenTheNewOneIsThere) {
    TempDir dir;
    const std::string root = dir.Path().string();
    const std::string folder = root + "/it's here/";
    fs::create_directories(folder);
    const std::string name = "My 'Launcher";

    // The launcher is ended only while its id still names its program.
    const pid_t self = ::getpid();
    const std::string kill = "[ \"$(readlink /proc/" + std::to_string(self) + "/exe)\" = '" +
                             fs::read_symlink("/proc/self/exe").string() + "' ] && kill -s KILL " +
                             std::to_string(self) + "\n";
    WriteUpdateScript(folder, name, self);
    EXPECT_EQ(dir.Read("it's here/Update.sh"),
              "#!/bin/sh\n" + kill +
              "sleep 2\n"
              "nohup './My '\\''Launcher' </dev/null >/dev/null 2>&1 &\n"
              "rm -f 'Update.sh'\n");

    dir.Write("it's here/My 'Launcher.New", "new");
    WriteUpdateScript(folder, name, self, 5s);
    EXPECT_EQ(dir.Read("it's here/Update.sh"),
              "#!/bin/sh\n" + kill +
              "sleep 5\n"
              "rm -f '" + root + "/it'\\''s here/files.lst'\n"
              "rm -f '" + root + "/it'\\''s here/My '\\''Launcher'\n"
              "mv -f './My '\\''Launcher.New' './My '\\''Launcher'\n"
              "chmod +x './My '\\''Launcher'\n"
              "nohup './My '\\''Launcher' </dev/null >/dev/null 2>&1 &\n"
              "rm -f 'Update.sh'\n");
}

TEST(WriteUpdateScript, EndsNoProcessThatNoLongerRunsTheLauncher) {
    TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    // A process that runs the shell until the test lets it run another program under the same id.
    WriteProgram(dir, "Launcher", "#!/bin/sh\nexit 0\n");
    WriteProgram(dir, "waiting", "#!/bin/sh\nread line\nexec sleep 30\n");
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    Child other;
    const std::string program = dir / "waiting";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&other.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const auto runs = [&](const char* program) {
        std::error_code ignored;
        return fs::read_symlink("/proc/" + std::to_string(other.pid) + "/exe", ignored).filename() == program;
    };
    ASSERT_TRUE(WaitFor([&] { return !runs("sleep"); }));

    WriteUpdateScript(folder, "Launcher", other.pid, 0s);
    ASSERT_EQ(::write(input[1], "go\n", 3), 3);
    ::close(input[1]);
    ASSERT_TRUE(WaitFor([&] { return runs("sleep"); }));

    const CurrentDir inFolder(dir.Path());
    ASSERT_EQ(std::system("sh ./Update.sh"), 0);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir / "Update.sh"); }));
    EXPECT_EQ(::waitpid(other.pid, nullptr, WNOHANG), 0) << "the process that took the id still runs";
}

TEST(WriteUpdateScript, RefusesProcessGroupsAndUnwritableFolders) {
    TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    // kill would end the script's own group, or every process of the user.
    for (const pid_t pid : {0, -1, -4321}) EXPECT_THROW(WriteUpdateScript(folder, "Launcher", pid), EInvalidOperation);
    EXPECT_TRUE(Names(dir.Path()).empty());
    EXPECT_THROW(WriteUpdateScript(folder + "missing/", "Launcher", 4321), EInOutError);
}

TEST(RunProgram, StartsTheProgramInItsFolderDetached) {
    const CurrentDir keep(fs::current_path());
    TempDir dir;
    // Past 100 characters and with a blank: the path goes whole, unquoted.
    const fs::path folder = dir.Path() / ("a folder " + std::string(100, 'x'));
    fs::create_directories(folder);
    WriteProgram(dir, folder.filename().string() + "/probe",
                 "#!/bin/sh\n"
                 "{ echo $PPID; cut -d ' ' -f 6 /proc/$$/stat; ls /proc/self/fd; } > report.part\n"
                 "mv report.part report\n");
    // A descriptor that a library might have left inheritable.
    const FileHandle leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);

    const fs::path before = fs::current_path();
    RunProgram((folder / "probe").string());
    // The report appears in the program's folder; the launcher's stays, as
    // a worker started later takes the client folder from it.
    EXPECT_EQ(fs::current_path(), before);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "report"); }));
    std::istringstream report(dir.Read(folder.filename().string() + "/report"));
    pid_t parent = 0, session = 0;
    report >> parent >> session;
    EXPECT_NE(parent, ::getpid()) << "not left as a child to reap";
    EXPECT_NE(session, ::getsid(0));
    Strings fds;
    for (std::string fd; report >> fd;) fds.push_back(fd);
    EXPECT_EQ(fds, (Strings{"0", "1", "2", "3"})) << "the standard streams and the listing's own";
}

TEST(RunProgram, AFolderThatCannotBeMadeCurrentStartsNothing) {
    const CurrentDir keep(fs::current_path());
    const fs::path before = fs::current_path();
    TempDir dir;
    EXPECT_THROW(RunProgram(dir / "missing/Update.sh"), EInOutError);
    EXPECT_THROW(RunProgram("Update.sh"), EInOutError);
    EXPECT_EQ(fs::current_path(), before);
}

// A manifest without a [self] entry reads as none, and the run does not
// call SelfUpdate (see ManifestReader).
TEST(SelfUpdate, AMatchingExecutableDoesNothing) {
    SelfUpdateCase c;
    c.release.Write("Launcher.bz2", Bz2Compress("new launcher"));
    const std::string digest = DigestToHex(DigestFile(c.client / "Launcher"));
    // The size of a matching entry is never read.
    EXPECT_FALSE(c.Update({"Launcher", digest, TEntrySize("not a number")}));
    EXPECT_EQ(c.status, "");
    EXPECT_TRUE(c.h.view.log.empty());
    EXPECT_EQ(Names(c.client.Path()), Strings{"Launcher"});
}

TEST(SelfUpdate, AFailedDownloadEndsItSilently) {
    SelfUpdateCase c;
    RefusingPort nowhere;
    c.updatesUrl = "http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/";
    EXPECT_FALSE(c.Update(FileOf("Launcher", "new launcher")));
    EXPECT_EQ(c.status, "");
    EXPECT_TRUE(c.Shown().empty()) << "no status text, no gauge maximum";
    EXPECT_EQ(Names(c.client.Path()), Strings{"Launcher"});
}

TEST(SelfUpdate, AFailureAfterTheDownloadKeepsTheExecutable) {
    const struct {
        const char* what;
        std::function<void(SelfUpdateCase&)> arrange;
    } cases[] = {
        {"damaged archive", [](SelfUpdateCase& c) { c.release.Write("Launcher.bz2", "not bzip2 data"); }},
        {"unwritable script",
         [](SelfUpdateCase& c) {
             c.release.Write("Launcher.bz2", Bz2Compress("new launcher"));
             fs::create_directory(c.client.Path() / "Update.sh");
         }},
    };
    for (const auto& k : cases) {
        SelfUpdateCase c;
        k.arrange(c);
        EXPECT_FALSE(c.Update(FileOf("Launcher", "new launcher"))) << k.what;
        EXPECT_EQ(c.status, "Update Failed") << k.what;
        EXPECT_EQ(c.client.Read("Launcher"), "old launcher") << k.what;
        EXPECT_FALSE(fs::exists(c.client / "Launcher.bz2")) << k.what;
        EXPECT_FALSE(fs::is_regular_file(c.client / "Update.sh")) << k.what;
        EXPECT_EQ(c.Shown(), Strings{"max0:" + std::to_string(fs::file_size(c.release / "Launcher.bz2"))})
            << k.what << ": the failure is not shown";
    }
}

TEST(SelfUpdate, ALauncherOtherThanItsEntrySaysIsNeverPrepared) {
    SelfUpdateCase c;
    c.release.Write("Launcher.bz2", Bz2Compress("a launcher from somewhere else"));
    EXPECT_FALSE(c.Update(FileOf("Launcher", "new launcher")));
    EXPECT_EQ(c.status, "Update Failed");
    EXPECT_EQ(Names(c.client.Path()), Strings{"Launcher"}) << "no new executable, no script";
    EXPECT_EQ(c.client.Read("Launcher"), "old launcher");
}

TEST(SelfUpdate, AProgramOtherThanTheLauncherPutsTheNewOneInPlaceAndGoesOn) {
    SelfUpdateCase c;
    c.release.Write("Launcher.bz2", Bz2Compress("new launcher"));
    ASSERT_FALSE(c.h.Run([&](ScriptedWorker& w) {
        w.BaseDir = c.client.Path().string() + "/";
        w.UpdatesUrl = c.updatesUrl;
        w.SelfUpdateInPlace = true;
        w.SelfUpdate(FileOf("Launcher", "new launcher"));
        c.status = w.StatusText;
    }));
    EXPECT_EQ(c.status, "");
    EXPECT_EQ(c.client.Read("Launcher"), "new launcher");
    EXPECT_EQ(Names(c.client.Path()), Strings{"Launcher"}) << "no script, nothing beside it";
}

// Entries without three fields or a digest never reach SelfUpdate: the
// manifest reader refuses them (see ManifestReader).
TEST(SelfUpdate, MalformedEntriesEndTheRunBeforeAnyDownload) {
    const struct {
        TFileEntry entry;
        bool (*raises)(std::exception_ptr);
    } cases[] = {
        {{"Launcher", Md5Of("x"), TEntrySize("twelve")}, Raises<EConvertError>},
        {{"..\\Launcher", Md5Of("x"), TEntrySize("12")}, Raises<EUnsafePath>},
        {{"_settings.ini", Md5Of("x"), TEntrySize("12")}, Raises<EUnsafePath>},
    };
    for (const auto& k : cases) {
        SelfUpdateCase c;
        c.release.Write("Launcher.bz2", Bz2Compress("new launcher"));
        EXPECT_TRUE(k.raises(c.Update(k.entry))) << k.entry.path;
        EXPECT_TRUE(c.h.view.log.empty()) << k.entry.path;
        EXPECT_EQ(Names(c.client.Path()), Strings{"Launcher"}) << k.entry.path;
    }
}

// The whole swap: the script ends the running launcher, puts the new version
// in its place and starts that, from the client folder.
TEST(SelfUpdate, TheScriptSwapsAndRestartsTheLauncher) {
    TestHttpServer server;
    TempDir release, root;
    server.ServeFolder(release.Path().string(), "/release");
    const std::string name = "My 'Launcher";
    const fs::path client = root.Path() / "game's folder";
    fs::create_directories(client);
    const CurrentDir inClient(client);

    WriteProgram(root, "game's folder/" + name, "#!/bin/sh\necho old > old.marker\nexec sleep 30\n");
    const std::string newLauncher = "#!/bin/sh\necho new > new.marker\n";
    release.Write(name + ".bz2", Bz2Compress(newLauncher));
    root.Write("game's folder/files.lst", "[self]\n[/self]\n");

    Child running;
    const std::string program = (client / name).string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&running.pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(client / "old.marker"); }));

    WorkerHarness h;
    std::string status;
    ASSERT_FALSE(h.Run([&](ScriptedWorker& w) {
        w.BaseDir = client.string() + "/";
        w.UpdatesUrl = server.Url("/release/");
        w.LauncherPid = running.pid;
        w.ScriptDelay = 0s;
        w.SelfUpdate(FileOf(name, newLauncher));
        status = w.StatusText;
    }));
    EXPECT_EQ(status, "");

    int exit = 0;
    ASSERT_EQ(::waitpid(running.pid, &exit, 0), running.pid);
    running.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(exit) && WTERMSIG(exit) == SIGKILL) << "the old launcher was ended";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(client / "new.marker") && !fs::exists(client / "Update.sh"); }));
    EXPECT_EQ(root.Read("game's folder/" + name), newLauncher);
    EXPECT_EQ(Names(client), (Strings{name, "new.marker", "old.marker"}));
}
