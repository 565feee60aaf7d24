#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "console/ConsoleView.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "text/Translate.h"

using namespace quarnel;
using namespace quarnel::test;
using namespace std::chrono_literals;

namespace {

// A console view drawing into a file, on a clock the test moves, for a
// terminal as wide as the test says.
struct ConsoleCase {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out{std::tmpfile(), &std::fclose};
    std::unique_ptr<std::FILE, decltype(&std::fclose)> err{std::tmpfile(), &std::fclose};
    TConsoleView::Clock::time_point now{1h};
    int columns = 80;
    TConsoleView view{out.get(), err.get(), true, false, [this] { return now; }, [this] { return columns; }};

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

    // A report of a queue of 3 files and 10 MB, stamped now.
    void Report(TRunPhase phase, int32_t files, int64_t done, int64_t line, bool succeeded = false) {
        TRunProgressReport report;
        report.phase = phase;
        report.succeeded = succeeded;
        report.filesDone = files;
        report.filesQueued = 3;
        report.bytesDone = done;
        report.bytesQueued = 10'000'000;
        report.lineBytes = line;
        report.at = now;
        view.Progress(report);
    }
};

const std::string kFull(30, '#');

}  // namespace

namespace {

std::string Whole(std::FILE* file) {
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    return text;
}

}  // namespace

TEST(ConsoleView, TheEndIsToldWithTheCauseTheRunGave) {
    const std::string hosts = "pkexec got no permission (status 127): start the polkit service";
    const std::string log = "quarnel-update: the run is told in full in update.log in the client folder\n";
    const struct {
        const char* what;
        TRunOutcome outcome;
        bool succeeded;
        std::string cause;  // at the run's end
        std::string out, err;
    } cases[] = {
        {"up to date", TRunOutcome::UpToDate, true, "", "The client is up to date at revision 7.\n", ""},
        {"updated, the host entries not added", TRunOutcome::Updated, true, hosts,
         "The client is up to date at revision 7.\n", "quarnel-update: " + hosts + "\n"},
        {"failed with a cause", TRunOutcome::Failed, false, "The update stopped: disk full", "The update failed.\n",
         "quarnel-update: The update stopped: disk full\n" + log},
        {"failed without one", TRunOutcome::Failed, false, "", "The update failed.\n",
         "quarnel-update: a.pak: no space\n" + log},
        {"cancelled", TRunOutcome::Cancelled, false, "The update was cancelled; what came stays for the next run.",
         "The update was cancelled.\n", log},
    };
    for (const auto& c : cases) {
        ConsoleCase k;
        k.view.Note(true, "a.pak: no space");
        TRunProgressReport end;
        end.phase = TRunPhase::Done;
        end.succeeded = c.succeeded;
        end.cause = c.cause;
        end.at = k.now;
        k.view.Progress(end);
        k.view.Finish();
        const long drawn = std::ftell(k.err.get());
        k.view.TellEnd(c.outcome, 7, !c.succeeded, true);
        EXPECT_EQ(Whole(k.out.get()), c.out) << c.what;
        EXPECT_EQ(Whole(k.err.get()).substr(static_cast<size_t>(drawn)), c.err) << c.what;
    }
}

TEST(ConsoleView, ShowsTheWholeQueueWithItsSpeedAndTimeLeft) {
    ConsoleCase c;
    // Room for every figure.
    c.columns = 100;
    using P = TRunPhase;
    c.Report(P::Downloading, 0, 0, 0);
    EXPECT_EQ(c.Line(), "[" + std::string(30, '-') + "] 0%  0.0 MB of 10.0 MB  | files 0/3");

    c.now += 1s;
    c.Report(P::Downloading, 0, 3'000'000, 3'000'000);
    EXPECT_EQ(c.Line(), "[#########---------------------] 30%  3.0 MB of 10.0 MB  3.0 MB/s  0:03 left  | files 0/3");

    // The next file's bytes, some of them downloaded ahead of the walk.
    c.now += 1s;
    c.Report(P::Downloading, 1, 6'000'000, 6'000'000);
    EXPECT_EQ(c.Line(), "[##################------------] 60%  6.0 MB of 10.0 MB  3.0 MB/s  0:02 left  | files 1/3");
    EXPECT_EQ(c.view.Run().BytesDone(), 6'000'000);

    // Redraws come 100 ms apart at most, so a report sooner waits for the next.
    c.now += 50ms;
    c.Report(P::Downloading, 1, 6'500'000, 6'500'000);
    EXPECT_EQ(c.view.Run().BytesDone(), 6'500'000);
    EXPECT_NE(c.Line().find(" 6.0 MB of"), std::string::npos);
    c.now += 50ms;
    c.Report(P::Downloading, 1, 6'600'000, 6'600'000);
    EXPECT_NE(c.Line().find(" 6.6 MB of"), std::string::npos) << c.Line();

    // A stall: the speed falls to nothing once the last few seconds saw no
    // bytes, and no time left is told. A transfer that starts over takes
    // nothing back.
    c.now += 6s;
    c.Report(P::Downloading, 1, 6'000'000, 6'600'000);
    EXPECT_EQ(c.Line(), "[###################-----------] 66%  6.6 MB of 10.0 MB  0.0 MB/s  | files 1/3");

    // The run's end: every byte done, and 100% only now.
    c.now += 1s;
    c.Report(P::Downloading, 3, 10'000'000, 10'000'000);
    EXPECT_TRUE(c.Line().starts_with("[" + std::string(29, '#') + "-] 99%  10.0 MB of 10.0 MB")) << c.Line();
    c.Report(P::Done, 3, 10'000'000, 10'000'000, true);
    EXPECT_EQ(c.view.Run().BytesDone(), 10'000'000);
    EXPECT_EQ(c.Line(), "[" + kFull + "] 100%  10.0 MB of 10.0 MB  | files 3/3");
}

TEST(ConsoleView, TheFileListAndTheCheckHaveLinesOfTheirOwn) {
    ConsoleCase c;
    TRunProgressReport report;
    report.at = c.now;
    report.bytesDone = report.lineBytes = 0;
    c.view.Progress(report);
    EXPECT_EQ(c.Line(), "file list  0.0 MB");
    report.at = c.now += 2s;
    report.bytesDone = report.lineBytes = 400'000;
    c.view.Progress(report);
    EXPECT_EQ(c.Line(), "file list  0.4 MB  0.2 MB/s");

    report = {};
    report.phase = TRunPhase::Checking;
    report.filesDone = 120;
    report.filesQueued = 3000;
    report.lineBytes = 400'000;
    report.at = c.now;
    c.view.Progress(report);
    EXPECT_EQ(c.Line(), "checking files  120/3000");
    // Status lines go to standard output, between redraws of the progress line.
    c.view.SetStatusCaption("Проверка файлов");
    EXPECT_EQ(c.Line(), "checking files  120/3000");
    std::rewind(c.out.get());
    char printed[64] = {};
    EXPECT_EQ(std::string(std::fgets(printed, sizeof printed, c.out.get())), "Проверка файлов\n");
}

namespace {

// A download ten minutes in: 1234 of 4000 files, 5.4 of 12.3 GB.
TRunProgress TenMinutesIn() {
    TRunProgress run;
    const auto start = TRunProgress::Clock::time_point{1h};
    TRunProgressReport report;
    report.phase = TRunPhase::Downloading;
    report.filesQueued = 4000;
    report.bytesQueued = 12'345'600'000;
    report.at = start;
    run.Add(report);
    report.filesDone = 1234;
    report.bytesDone = report.lineBytes = 5'432'100'000;
    report.at = start + 600s;
    run.Add(report);
    return run;
}

}  // namespace

// Never as wide as the terminal, so it never wraps: the bar narrows and the
// less important figures go as the terminal narrows.
TEST(ConsoleView, TheLineFitsTheTerminal) {
    const TRunProgress run = TenMinutesIn();
    // 9.1 MB/s over ten minutes, and 6.9 GB to go.
    const struct {
        int columns;
        std::string line;
    } cases[] = {
        {120, "[#############-----------------] 44%  5432.1 MB of 12345.6 MB  9.1 MB/s  12:44 left  | files 1234/4000"},
        {80, "[###########---------------] 44%  5432.1 MB of 12345.6 MB  9.1 MB/s  12:44 left"},
        {70, "[#######---------] 44%  5432.1 MB of 12345.6 MB  9.1 MB/s  12:44 left"},
        {60, "[#######---------] 44%  5432.1 MB of 12345.6 MB  12:44 left"},
        {50, "[#######-----------] 44%  5432.1 MB of 12345.6 MB"},
        {30, "44%  5432.1 MB of 12345.6 MB"},
        {20, "44%"},
        {3, "44"},
    };
    for (const auto& c : cases) {
        const std::string line = TConsoleView::ProgressLine(run, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(line.size(), static_cast<size_t>(c.columns)) << c.columns;
    }
}

TEST(ConsoleView, TheWorkerAnnouncesItsQueueBeforeTheDownloads) {
    TestHttpServer server;
    TempDir release, client;
    server.ServeFolder(release.Path().string(), "/release");
    const std::string game(3'000'000, 'g'), pak(2'000'000, 'p');
    release.Write("Game.bin.bz2", Bz2Compress(game));
    release.Write("Data/a.pak.bz2", Bz2Compress(pak));

    // The console as the worker drives it, keeping the reports it gets.
    struct Console : ConsoleCase {
        std::vector<TRunProgressReport> reports;
    } c;
    struct Keeping : TConsoleView {
        using TConsoleView::TConsoleView;
        std::vector<TRunProgressReport>* reports = nullptr;
        void Progress(const TRunProgressReport& report) override {
            reports->push_back(report);
            TConsoleView::Progress(report);
        }
    } view(c.out.get(), c.err.get(), true, false, [&] { return c.now; }, [] { return 80; });
    view.reports = &c.reports;

    WorkerHarness h;
    auto worker = std::make_unique<ScriptedWorker>(h.loop, view, [&](ScriptedWorker& w) {
        w.BaseDir = client.Path().string() + "/";
        w.UpdatesUrl = server.Url("/release/");
        // The sizes the manifest gives are what the queue is measured by.
        w.PendingFiles = {FileOf("Game.bin", game), FileOf("Data\\a.pak", pak)};
        w.DownloadPending();
    });
    ASSERT_EQ(h.RunToEnd(std::move(worker)), nullptr);
    EXPECT_EQ(client.Read("Data/a.pak"), pak);
    ASSERT_FALSE(c.reports.empty());
    EXPECT_EQ(c.reports.front().bytesQueued, 5'000'000);
    EXPECT_EQ(c.reports.front().filesQueued, 2);
    EXPECT_EQ(c.reports.front().bytesDone, 0);
    EXPECT_EQ(view.Run().BytesDone(), 5'000'000);
    EXPECT_EQ(view.Run().Last().filesDone, 2);
}

// The player's language takes more bytes than columns: the line is fitted
// by the characters a terminal shows, and never cut inside one.
TEST(ConsoleView, TheLineInThePlayersLanguageFitsByCharacters) {
    struct Russian {
        Russian() { SetUiLanguage(TLanguage::Russian); }
        ~Russian() { SetUiLanguage(TLanguage::English); }
    } russian;
    const TRunProgress download = TenMinutesIn();
    TRunProgress manifest;
    manifest.Add(TRunProgressReport::Manifest());
    const struct {
        const TRunProgress& run;
        int columns;
        std::string line;
    } cases[] = {
        {download, 120,
         "[#############-----------------] 44%  5432.1 МБ из 12345.6 МБ  9.1 МБ/с  осталось 12:44  | файлы 1234/4000"},
        {download, 80, "[#########-------------] 44%  5432.1 МБ из 12345.6 МБ  9.1 МБ/с  осталось 12:44"},
        {manifest, 80, "список файлов  0.0 МБ"},
        {manifest, 6, "списо"},
    };
    for (const auto& c : cases) EXPECT_EQ(TConsoleView::ProgressLine(c.run, c.columns), c.line) << c.columns;
}
