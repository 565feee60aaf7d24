// Ctrl-C during the console updater's run; POSIX only, where the test
// sends the signal itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterProgram.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// quarnel-update started in folder, its output in files beside it.
pid_t StartUpdater(const std::string& folder, const std::string& out) {
    // Resolved before fork, so the child only makes system calls between fork and exec.
    const std::string program = UpdaterProgram();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The output file is opened before chdir, so out is resolved against the test's working
        // directory.
        const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 127 marks a child that could not set up or exec; _exit skips the atexit handlers
        // inherited from the test.
        if (file < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(file, 1);
        ::dup2(file, 2);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // -1 if fork failed, which the caller's ASSERT_GT catches.
    return pid;
}

}  // namespace

// The server stalls the archive after 64 KiB, so the updater is mid-download when SIGINT comes; it
// must end by itself with status 1, say it was cancelled and leave the partial.
TEST(ConsoleCancel, CtrlCCancelsTheRunKeepsThePartialAndExitsWith1) {
    TestHttpServer server;
    ReleaseFixture release;
    std::mt19937 random(3);
    std::string big(1 << 20, '\0');
    for (char& byte : big) byte = static_cast<char>(random());
    release.normal = {{"big.pak", big}};
    release.rev = 2;
    release.Publish();
    auto archive = std::make_shared<ServedFile>(release.folder.Read("big.pak.bz2"));
    fs::remove(release.folder / "big.pak.bz2");
    server.ServeFolder(release.folder.Path().string(), "/release");
    server.Serve("/release/big.pak.bz2", archive);
    // Declared after the server, so it is destroyed first and lets the stalled body go before the
    // server stops.
    struct StallsEnd {
        std::shared_ptr<ServedFile> file;
        ~StallsEnd() { file->EndStalls(); }
    } stallsEnd{archive};
    archive->Push(ServedFile::Fault::Stall(64 << 10));
    TempDir dir;
    dir.Write("client/_settings.ini", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\n");

    const pid_t updater = StartUpdater(dir / "client", dir / "updater.out");
    ASSERT_GT(updater, 0);
    // Once the bytes the server sent are in the partial file.
    const fs::path partial = fs::path(dir / "client") / ".quarnel-staging" / "partial";
    // Uses the error_code overloads, so a partial folder not yet made reads as false instead of
    // throwing; true once a .bz2 there holds exactly 64 KiB.
    const auto arrived = [&] {
        std::error_code error;
        for (fs::directory_iterator it(partial, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".bz2" && it->file_size(error) == 64 << 10) return true;
        return false;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!arrived() && Clock::now() < deadline) std::this_thread::yield();
    const bool cameIn = arrived();
    ::kill(updater, SIGINT);
    int raw = 0;
    ASSERT_EQ(::waitpid(updater, &raw, 0), updater);

    ASSERT_TRUE(cameIn) << "the big file's bytes never arrived";
    // A normal exit means the updater caught SIGINT instead of being ended by it.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string out = dir.Read("updater.out");
    EXPECT_NE(out.find("The update was cancelled.\n"), std::string::npos) << out;
    EXPECT_NE(dir.Read("client/update.log").find("outcome: cancelled"), std::string::npos);
    // The partial must still be there after the updater has exited.
    EXPECT_TRUE(arrived()) << "the partial went";
}
