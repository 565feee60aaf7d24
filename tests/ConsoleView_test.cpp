#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "console/ConsoleView.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
using namespace std::chrono_literals;

namespace {

// A console view drawing into a file, on a clock the test moves.
struct ConsoleCase {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out{std::tmpfile(), &std::fclose};
    std::unique_ptr<std::FILE, decltype(&std::fclose)> err{std::tmpfile(), &std::fclose};
    TConsoleView::Clock::time_point now{1h};
    TConsoleView view{out.get(), err.get(), true, false, [this] { return now; }};

    // The progress line as last drawn.
    std::string Line() const {
        std::string text(static_cast<size_t>(std::ftell(err.get())), '\0');
        std::rewind(err.get());
        text.resize(std::fread(text.data(), 1, text.size(), err.get()));
        // The view's next write follows a read: C wants a seek in between,
        // and Windows' runtime heeds it.
        std::fseek(err.get(), 0, SEEK_END);
        std::string line = text.substr(text.rfind('\r') + 1);
        if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
        return line;
    }
};

const std::string kFull(30, '#');

}  // namespace

TEST(ConsoleView, ShowsTheWholeQueueWithItsSpeedAndTimeLeft) {
    ConsoleCase c;
    using V = TUpdateView;
    c.view.QueueStarted(3, 10'000'000);
    c.view.SetGaugeMax(V::TotalGauge, 2);
    EXPECT_EQ(c.Line(), "[" + std::string(30, '-') + "] 0%  0.0 MB of 10.0 MB  | files 0/3");

    // A large file: the line gives its own share too.
    c.view.SetGaugeMax(V::FileGauge, 6'000'000);
    c.now += 1s;
    c.view.SetGaugeProgress(V::FileGauge, 3'000'000);
    EXPECT_EQ(c.Line(), "[#########---------------------] 30%  3.0 MB of 10.0 MB  3.0 MB/s  0:02 left  | files 0/3"
                        "  | this file 50%");

    // Its unpacking: the download has come whole, and the gauge's next
    // figures are no more download.
    c.view.SetGaugeMax(V::FileGauge, 100);
    c.view.SetGaugeProgress(V::FileGauge, 100);
    c.view.SetGaugeProgress(V::TotalGauge, 1);
    c.now += 1s;
    c.view.SetGaugeMax(V::FileGauge, 1'000'000);
    EXPECT_EQ(c.Line(), "[##################------------] 60%  6.0 MB of 10.0 MB  3.0 MB/s  0:01 left  | files 1/3");
    EXPECT_EQ(c.view.BytesDone(), 6'000'000);

    // Redraws come 100 ms apart at most, so a report sooner waits for the next.
    c.now += 50ms;
    c.view.SetGaugeProgress(V::FileGauge, 500'000);
    EXPECT_EQ(c.view.BytesDone(), 6'500'000);
    EXPECT_NE(c.Line().find(" 6.0 MB of"), std::string::npos);
    c.now += 50ms;
    c.view.SetGaugeProgress(V::FileGauge, 600'000);
    EXPECT_NE(c.Line().find(" 6.6 MB of"), std::string::npos) << c.Line();

    // A stall: the speed falls to nothing once the last few seconds saw no bytes.
    c.now += 6s;
    c.view.SetGaugeProgress(V::FileGauge, 600'000);
    EXPECT_EQ(c.Line(), "[###################-----------] 66%  6.6 MB of 10.0 MB  0.0 MB/s  | files 1/3");

    // The queue's end: every byte done, whatever the file gauge does after.
    c.view.SetGaugeMax(V::FileGauge, 50);
    c.view.SetGaugeProgress(V::TotalGauge, 2);
    c.view.SetGaugeMax(V::FileGauge, 3'000'000);
    c.view.SetGaugeProgress(V::FileGauge, 2'900'000);
    c.view.SetGaugeMax(V::FileGauge, 150);
    c.view.SetGaugeProgress(V::TotalGauge, 3);
    c.view.SetGaugeProgress(V::FileGauge, 0);
    c.view.SetGaugeProgress(V::TotalGauge, 0);
    c.now += 1s;
    c.view.SetGaugeProgress(V::FileGauge, 0);
    EXPECT_EQ(c.view.BytesDone(), 10'000'000);
    EXPECT_TRUE(c.Line().starts_with("[" + kFull + "] 100%  10.0 MB of 10.0 MB")) << c.Line();
    EXPECT_TRUE(c.Line().ends_with("| files 3/3")) << c.Line();
}

TEST(ConsoleView, TheWorkerAnnouncesItsQueueBeforeTheDownloads) {
    TestHttpServer server;
    TempDir release, client;
    server.ServeFolder(release.Path().string(), "/release");
    const std::string game(3'000'000, 'g'), pak(2'000'000, 'p');
    release.Write("Game.bin.bz2", Bz2Compress(game));
    release.Write("Data/a.pak.bz2", Bz2Compress(pak));

    ConsoleCase c;

    WorkerHarness h;
    auto worker = std::make_unique<ScriptedWorker>(h.loop, c.view, [&](ScriptedWorker& w) {
        w.BaseDir = client.Path().string() + "/";
        w.UpdatesUrl = server.Url("/release/");
        // The sizes the manifest gives are what the queue is measured by.
        w.PendingFiles = {FileOf("Game.bin", game), FileOf("Data\\a.pak", pak)};
        w.DownloadPending();
    });
    ASSERT_EQ(h.RunToEnd(std::move(worker)), nullptr);
    EXPECT_EQ(client.Read("Data/a.pak"), pak);
    EXPECT_EQ(c.view.BytesDone(), 5'000'000);
}
