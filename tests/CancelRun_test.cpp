// Stopping a run: the downloads end at once, what they brought stays for the
// next run, and the run says it was cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "release/ClientFolder.h"
#include "support/Checks.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes that bzip2 cannot shrink, so that the archive is as large as its file.
std::string Noise(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Lets a stalled body go before the server stops, however the test ends.
struct StallsEnd {
    std::shared_ptr<ServedFile> file;
    ~StallsEnd() { file->EndStalls(); }
};

std::unique_ptr<GFilesThread> Worker(WorkerHarness& h, const std::string& url) {
    auto worker = std::make_unique<GFilesThread>(h.loop, h.view);
    worker->UpdatesUrl = url;
    worker->LocalRevision = 1;
    worker->HostsDir = "/nonexistent/";
    worker->Retry.firstDelay = std::chrono::milliseconds(1);
    return worker;
}

}  // namespace

TEST(CancelRun, AStoppedRunEndsAtOnceKeepsItsPartialAndTheNextRunContinuesIt) {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir client;
    const std::string big = Noise(1 << 20);
    release.rev = 4;
    release.normal = {{"a.pak", "small"}, {"big.pak", big}};
    release.Publish();
    // The big archive comes from a file whose first body holds still after
    // 64 KiB; files served take precedence over handlers.
    auto archive = std::make_shared<ServedFile>(release.folder.Read("big.pak.bz2"));
    fs::remove(release.folder / "big.pak.bz2");
    server.ServeFolder(release.folder.Path().string(), "/release");
    server.Serve("/release/big.pak.bz2", archive);
    const StallsEnd stallsEnd{archive};
    constexpr size_t kSent = 64 << 10;
    archive->Push(ServedFile::Fault::Stall(kSent));
    const std::string url = server.Url("/release");
    const CurrentDir inClient(client.Path());

    // The stop comes as the window's close does: from the UI thread, once the
    // file gauge shows the bytes the server sent.
    WorkerHarness first;
    auto worker = Worker(first, url);
    std::stop_source stop = worker->StopSource();
    Clock::time_point requested{};
    first.view.onRecord = [&](const std::string& line) {
        if (line == "pos0:" + std::to_string(kSent) && !stop.stop_requested()) {
            requested = Clock::now();
            stop.request_stop();
        }
    };
    EXPECT_FALSE(first.RunToEnd(std::move(worker)));
    ASSERT_TRUE(stop.stop_requested()) << "the big file's bytes never showed";
    EXPECT_LT(Clock::now() - requested, std::chrono::seconds(3)) << "the stalled download held the run";

    const std::string log = client.Read("update.log");
    EXPECT_NE(log.find("outcome: cancelled, at revision 1"), std::string::npos) << log;
    for (const auto& line : first.view.log) EXPECT_NE(line.rfind("revision:", 0), 0u) << line;
    EXPECT_FALSE(fs::exists(client / "big.pak"));
    // The partial and what identifies it on the server stay.
    const fs::path partial = fs::path(client / kStagingDirName) / kPartialDirName;
    std::vector<fs::path> kept;
    for (const auto& file : fs::directory_iterator(partial)) kept.push_back(file.path().filename());
    std::ranges::sort(kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].extension(), ".resume");
    EXPECT_EQ(fs::file_size(partial / kept[0]), kSent);

    // The next run asks for the rest only, and installs the file.
    WorkerHarness next;
    EXPECT_FALSE(next.RunToEnd(Worker(next, url)));
    EXPECT_TRUE(client.Read("big.pak") == big);
    EXPECT_EQ(client.Read("a.pak"), "small");
    const auto requests = archive->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kSent) + "-");
    EXPECT_EQ(next.view.log.end()[-3], "revision:4");
    EXPECT_FALSE(fs::exists(client / kStagingDirName));
}
