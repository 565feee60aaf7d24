/*
 * Checks DownloadFile through a scripted worker that runs it into a temporary folder with short
 * HTTP timeouts and keeps its boolean result. The view log then holds each file-gauge position the
 * download reported. Answers of any status, a redirect, an empty body, a refused port, a broken or
 * stalled transfer, and three kinds of write failure are each traced to the file left behind and
 * to the reports made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/Exceptions.h"
#ifndef _WIN32
#include "support/FileSizeLimit.h"
#endif
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

namespace {

// One per case, so each download gets a fresh log, a fresh folder and a fresh result.
struct DownloadCase {
    WorkerHarness h;
    TempDir dir;
    bool result = false;

    void Download(const std::string& url, const std::string& name = "file.bz2", int64_t limit = INT64_MAX) {
        const std::string target = dir / name;
        // Every test reads result and the log as soon as Download returns, so they depend on Run
        // returning only after the script has finished.
        h.Run([&](ScriptedWorker& w) {
            // The short connect timeout and one-second low-speed time keep the refused-port and
            // stalled cases quick; the stall case depends on the low-speed time to end.
            w.HttpTimeouts.connect = std::chrono::seconds(2);
            w.HttpTimeouts.lowSpeedTime = std::chrono::seconds(1);
            result = w.DownloadFile(url, target, true, limit);
        });
    }
};

// The reports a body of size bytes makes: the running total after every
// 1024-byte piece, once more for the final empty read, then 0.
Strings ProgressOf(int size) {
    // For a 2500-byte body the reports are pos0:1024, pos0:2048, pos0:2500, pos0:2500 and pos0:0.
    // An empty body skips the loop and gives only pos0:0 twice.
    Strings reports;
    for (int done = 0; done < size;) {
        done = std::min(done + 1024, size);
        reports.push_back("pos0:" + std::to_string(done));
    }
    reports.push_back("pos0:" + std::to_string(size));
    reports.push_back("pos0:0");
    return reports;
}

}  // namespace

TEST(DownloadFile, WritesTheBodyOfAnyAnswerAndReportsEveryPiece) {
    TestHttpServer server;
    const std::string body(5000, 'b');
    const std::string page = "<html><body>Not Found</body></html>";
    server.Respond("/good", 200, body, "application/octet-stream");
    server.Respond("/missing", 404, page);
    server.Respond("/empty", 200, "");
    server.Redirect("/moved", "/good");
    // The 404 page is expected in the file like any other body, and the redirect is followed to
    // the good body.
    const struct { const char* path; std::string content; } cases[] = {
        {"/good", body}, {"/missing", page}, {"/empty", ""}, {"/moved", body},
    };
    for (const auto& c : cases) {
        DownloadCase d;
        // An older, longer file shows the download truncates what was there rather than leaving
        // its tail behind the new body.
        d.dir.Write("file.bz2", "an older, longer content than any body here........................");
        d.Download(server.Url(c.path));
        EXPECT_TRUE(d.result) << c.path;
        EXPECT_EQ(d.dir.Read("file.bz2"), c.content) << c.path;
        EXPECT_EQ(d.h.view.log, ProgressOf(static_cast<int>(c.content.size()))) << c.path;
    }
}

TEST(DownloadFile, AnUnreachableServerLeavesNoFile) {
    RefusingPort port;
    DownloadCase d;
    d.Download("http://127.0.0.1:" + std::to_string(port.Port()) + "/files.lst.bz2");
    EXPECT_FALSE(d.result);
    EXPECT_FALSE(std::filesystem::exists(d.dir / "file.bz2"));
    // With no connection there are no pieces, so the only report is the final reset.
    EXPECT_EQ(d.h.view.log, Strings{"pos0:0"});
}

TEST(DownloadFile, ABrokenOrStalledTransferKeepsWhatArrived) {
    TestHttpServer server;
    // The file should hold exactly the 3000 bytes that arrived before the break, and the call
    // still succeeds.
    server.CutOff("/cut", std::string(3000, 'c'), 10000);
    server.Stall("/stall", "s", 10000);
    for (const char* path : {"/cut", "/stall"}) {
        DownloadCase d;
        d.Download(server.Url(path));
        EXPECT_TRUE(d.result) << path;
        EXPECT_EQ(d.dir.Read("file.bz2"), path == std::string("/cut") ? std::string(3000, 'c') : "s") << path;
        // Only the closing reset is checked here, because the earlier reports are not fixed for
        // these cases.
        EXPECT_EQ(d.h.view.log.back(), "pos0:0") << path;
    }
}

TEST(DownloadFile, FailsAndLeavesNothingWhenTheFileCannotTakeTheBody) {
    TestHttpServer server;
    server.Respond("/big", 200, std::string(300000, 'b'), "application/octet-stream");
    const struct {
        const char* what;
        std::string name;
        int64_t limit;
        size_t diskBytes;
    } cases[] = {
        {"a folder on the way is a file", "blocker/file.bz2", INT64_MAX, 0},
        {"the body grows past its bound", "file.bz2", 100000, 0},
#ifndef _WIN32
        // Windows has no per-process file size limit to stand in for a full disk.
        {"the disk fills up", "file.bz2", INT64_MAX, 50000},
#endif
    };
    for (const auto& k : cases) {
        DownloadCase d;
        // The file named blocker exists in every case, so the path blocker/file.bz2 cannot be
        // created through it.
        d.dir.Write("blocker", "a file");
        {
#ifndef _WIN32
            // The size limit lives only in this block, so it is lifted before the checks and never
            // reaches another case.
            std::optional<FileSizeLimit> full;
            if (k.diskBytes != 0) full.emplace(k.diskBytes);
#endif
            d.Download(server.Url("/big"), k.name, k.limit);
        }
        EXPECT_FALSE(d.result) << k.what;
        EXPECT_FALSE(std::filesystem::exists(d.dir / k.name)) << k.what;
        EXPECT_EQ(d.h.view.log.back(), "pos0:0") << k.what;
        // The bound stops the transfer once it is passed.
        if (k.limit != INT64_MAX) {
            // 99328 is 97 pieces of 1024. A 98th piece would bring the total to 100352, past the
            // 100000 bound, so that piece is never reported.
            EXPECT_EQ(d.h.view.log[d.h.view.log.size() - 2], "pos0:99328") << k.what;
        }
    }
}
