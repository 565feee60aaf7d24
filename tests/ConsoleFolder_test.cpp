// The console updater and the folder it works in, and what it prints on a
// terminal; run as a player runs it, on POSIX, where the test can hand it a
// pseudo-terminal and another user.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileLock.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterProgram.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::vector<std::string> arguments;
    // Standard output and error on one pseudo-terminal, else in files.
    bool terminal = false;
    // Run as a user with no rights of its own (for root, whom no mode stops).
    bool plainUser = false;
    std::string program = UpdaterProgram();
};

struct Outcome {
    int status = -1;
    // With a terminal, everything it was given.
    std::string out, err;
};

[[noreturn]] void Exec(const std::string& folder, const Options& options) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (options.plainUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(127);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(options.program.c_str(), argv.data());
    ::_exit(127);
}

std::string ReadAll(int file) {
    std::string text;
    char buffer[4096];
    // A terminal whose other side has closed answers EIO.
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

int Status(pid_t pid) {
    int raw = 0;
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string ReadFile(const std::string& name) {
    const int file = ::open(name.c_str(), O_RDONLY);
    std::string text = file < 0 ? std::string() : ReadAll(file);
    if (file >= 0) ::close(file);
    return text;
}

Outcome RunIn(const std::string& folder, const Options& options) {
    Outcome outcome;
    if (options.terminal) {
        int master = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 100;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) Exec(folder, options);
        if (pid > 0) {
            outcome.out = ReadAll(master);
            ::close(master);
        }
        outcome.status = Status(pid);
        return outcome;
    }
    const std::string out = folder + "/../run.out", err = folder + "/../run.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFile < 0 || errFile < 0 || ::dup2(outFile, 1) < 0 || ::dup2(errFile, 2) < 0) ::_exit(127);
        Exec(folder, options);
    }
    outcome.status = Status(pid);
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A release of two files on a loopback server, and a client folder that
// points at it.
struct Served {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir dir;
    std::string client = dir / "client";

    Served() {
        release.rev = 2;
        release.critical = {{"Game.bin", "the game"}, {"Data/maps.dat", std::string(5000, 'm')}};
        release.Publish();
        server.ServeFolder(release.folder.Path().string(), "/release");
        dir.Write("client/_settings.ini", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\n");
    }
};

}  // namespace

TEST(ConsoleFolder, StartedElsewhereItUpdatesTheClientBesideIt) {
    Served s;
    const std::string program = s.client + "/quarnel-update";
    fs::copy_file(UpdaterProgram(), program);
    Options options;
    options.program = program;
    const Outcome run = RunIn(s.dir.Path().string(), options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(s.dir.Read("client/Game.bin"), "the game");
    EXPECT_TRUE(fs::exists(s.client + "/update.log"));
    EXPECT_FALSE(fs::exists(s.dir / "update.log")) << "nothing in the folder it was started from";
}

TEST(ConsoleFolder, AFolderItMayNotWriteIsToldAndExitsWith1) {
    Served s;
    fs::permissions(s.client, fs::perms(0555));
    Options options;
    options.plainUser = true;
    // The build tree may lie where that user may not go (a home folder of
    // root's): the program runs from a copy beside the client.
    options.program = s.dir / "quarnel-update";
    fs::copy_file(UpdaterProgram(), options.program);
    const Outcome run = RunIn(s.client, options);
    fs::permissions(s.client, fs::perms(0755));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out,
              "Cannot write to this folder: run the game from a writable folder or as its owner\n"
              "The update failed.\n");
    EXPECT_EQ(run.err, "") << "no log to send the player to";
    EXPECT_FALSE(fs::exists(s.client + "/Game.bin"));
}

TEST(ConsoleFolder, ASecondUpdaterInTheFolderSaysAnotherIsRunning) {
    Served s;
    const TFileLock first(s.client + "/update.lock");
    ASSERT_TRUE(first.Held());
    // On a terminal the status comes on its own line all the same.
    Options options;
    options.terminal = true;
    const Outcome run = RunIn(s.client, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "The update failed.\r\n"
              "quarnel-update: Another update is running in this folder\r\n");
    EXPECT_FALSE(fs::exists(s.client + "/Game.bin"));
}

TEST(ConsoleFolder, OnATerminalOnlyTheProgressAndTheClosingLineShowUnlessVerbose) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        Served s;
        Options options;
        options.terminal = true;
        if (verbose) options.arguments = {"--verbose"};
        const Outcome run = RunIn(s.client, options);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(s.dir.Read("client/Game.bin"), "the game");
        EXPECT_TRUE(Has(run.out, "\rfile list")) << run.out;
        EXPECT_TRUE(run.out.ends_with("The client is up to date at revision 2.\r\n")) << run.out;
        for (const char* status : {"Загрузка списка обновлений\r\n", "Проверка Game.bin\r\n", "Извлечение Game.bin\r\n"})
            EXPECT_EQ(Has(run.out, status), verbose) << status << run.out;
    }

    // Into a file, every status as before.
    Served s;
    const Outcome run = RunIn(s.client, Options());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Has(run.out, "Загрузка списка обновлений\nПроверка файлов\n")) << run.out;
    EXPECT_TRUE(run.out.ends_with("The client is up to date at revision 2.\n")) << run.out;
}
