#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "release/ClientFolder.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

namespace {

// A server folder holding the archives and a client folder to repair.
struct RepairCase {
    TestHttpServer server;
    TempDir release, client;
    WorkerHarness h;
    std::string verdict;
    int backupEnabled = 0;
    // The worker's own bound unless set.
    std::optional<int64_t> unpackArrivingFrom;

    RepairCase() { server.ServeFolder(release.Path().string(), "/release"); }

    void Publish(const std::string& path, const std::string& content) {
        release.Write(path + ".bz2", Bz2Compress(content));
    }

    void Repair(std::vector<TFileEntry> queue) {
        h.Run([&](ScriptedWorker& w) {
            w.BaseDir = client.Path().string() + "/";
            w.UpdatesUrl = server.Url("/release/");
            w.BackupEnabled = backupEnabled;
            if (unpackArrivingFrom) w.UnpackArrivingFrom = *unpackArrivingFrom;
            w.PendingFiles = std::move(queue);
            w.DownloadPending();
            verdict = w.StatusText;
        });
    }

    // The log without the file gauge's byte counts, which depend on how the body arrives.
    Strings Steps() const {
        Strings steps;
        for (const auto& line : h.view.log)
            if (line.rfind("pos0:", 0) != 0) steps.push_back(line);
        return steps;
    }
};

}  // namespace

TEST(DownloadPending, InstallsEveryQueuedFileWithBackups) {
    RepairCase c;
    c.Publish("Game.bin", "new game");
    c.Publish("Data/sub dir/a#1.pak", "new pak");
    c.client.Write("Game.bin", "old game");
    c.client.Write("backup/Game.bin", "an older backup");
    c.backupEnabled = 1;
    c.Repair({FileOf("Game.bin", "new game"), FileOf("Data\\sub dir\\a#1.pak", "new pak")});
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), "new game");
    EXPECT_EQ(c.client.Read("Data/sub dir/a#1.pak"), "new pak");
    EXPECT_EQ(c.client.Read("backup/Game.bin"), "old game") << "the copy from before this update";
    EXPECT_FALSE(std::filesystem::exists(c.client / "backup/Data/sub dir/a#1.pak")) << "nothing to back up";
    EXPECT_FALSE(std::filesystem::exists(c.client / "Game.bin.bz2"));
    EXPECT_EQ(c.Steps(), (Strings{"max1:1", "status:Загрузка Game.bin", "max0:8", "status:Извлечение Game.bin",
                                  "max0:" + std::to_string(Bz2Compress("new game").size()), "pos1:1",
                                  "status:Загрузка Data\\sub dir\\a#1.pak", "max0:7",
                                  "status:Извлечение Data\\sub dir\\a#1.pak",
                                  "max0:" + std::to_string(Bz2Compress("new pak").size()), "pos1:2", "pos1:0"}));
}

TEST(DownloadPending, AFailedDownloadStopsTheQueue) {
    RepairCase c;
    RefusingPort nowhere;
    c.Publish("one", "1");
    c.Publish("three", "3");
    c.server.Redirect("/release/two.bz2", "http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/two.bz2");
    c.Repair({FileOf("one", "1"), FileOf("two", "2"), FileOf("three", "3")});
    EXPECT_EQ(c.verdict, "Ошибка обновления");
    EXPECT_EQ(c.client.Read("one"), "1");
    EXPECT_FALSE(std::filesystem::exists(c.client / "three"));
    EXPECT_EQ(c.Steps().back(), "pos1:0");
    EXPECT_EQ(c.h.view.Gauge(TUpdateView::TotalGauge).Progress(), 0);
}

TEST(DownloadPending, AFailedEntryIsReportedAtTheEndAndTheQueueGoesOn) {
    // "broken" either has no archive on the server (an error page comes) or
    // one that does not unpack. Whichever entry failed, the last word is the
    // failure, never the status of an entry handled after it.
    const TFileEntry kBroken = FileOf("broken", "b"), kGood = FileOf("good", "good");
    const std::vector<TFileEntry> queues[] = {{kBroken, kGood}, {kGood, kBroken}, {kBroken, kGood, kBroken, kGood}};
    for (const bool missing : {true, false}) {
        for (const auto& queue : queues) {
            RepairCase c;
            c.Publish("good", "good");
            if (!missing) c.release.Write("broken.bz2", "not a bzip2 archive");
            c.client.Write("broken", "kept");
            c.Repair(queue);
            const std::string name = std::string(missing ? "missing" : "damaged") + ", " +
                                     std::to_string(queue.size()) + " entries, " + queue.front().path + " first";
            EXPECT_EQ(c.verdict, "Update Failed") << name;
            EXPECT_EQ(c.client.Read("good"), "good") << name;
            EXPECT_EQ(c.client.Read("broken"), "kept") << name;
            EXPECT_FALSE(std::filesystem::exists(c.client / "broken.bz2")) << name;
            EXPECT_FALSE(std::filesystem::exists(c.client / (std::string(kStagingDirName) + "/" + kPartialDirName))) << name;
        }
    }
}

TEST(DownloadPending, AFileQueuedTwiceIsInstalledTwiceInTurn) {
    RepairCase c;
    c.Publish("Game.bin", std::string(3000000, 'n'));
    c.client.Write("Game.bin", "old game");
    c.backupEnabled = 1;
    c.Repair({FileOf("Game.bin", std::string(3000000, 'n')), FileOf("Game.bin", std::string(3000000, 'n'))});
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), std::string(3000000, 'n'));
    EXPECT_EQ(c.client.Read("backup/Game.bin"), std::string(3000000, 'n')) << "the second copy saw the first install";
    EXPECT_FALSE(std::filesystem::exists(c.client / "Game.bin.bz2"));
}

TEST(DownloadPending, AnEmptyQueueLeavesAnEmptyVerdictAndShowsNothing) {
    RepairCase c;
    c.Repair({});
    EXPECT_EQ(c.verdict, "");
    EXPECT_TRUE(c.h.view.log.empty());
}

TEST(DownloadPending, InstallsNothingTheEntryDoesNotDescribe) {
    // Random bytes: bzip2 cannot make them smaller.
    std::string noise(200000, '\0');
    for (uint32_t i = 0, x = 7; i < noise.size(); ++i, x = x * 1103515245 + 12345) noise[i] = static_cast<char>(x >> 23);
    const struct {
        const char* what;
        std::string served;
        TFileEntry entry;
        const char* verdict;
    } cases[] = {
        {"content other than the entry's", "tampered", FileOf("Game.bin", "expected"), "Update Failed"},
        {"content of another size", "longer than the entry says", FileOf("Game.bin", "expected"), "Update Failed"},
        {"an archive bigger than bzip2 makes of the size", noise, FileOf("Game.bin", std::string(1000, 'x')),
         "Ошибка обновления"},
    };
    for (const auto& k : cases) {
        RepairCase c;
        c.Publish("Game.bin", k.served);
        c.client.Write("Game.bin", "old game");
        c.Repair({k.entry});
        EXPECT_EQ(c.verdict, k.verdict) << k.what;
        EXPECT_EQ(c.client.Read("Game.bin"), "old game") << k.what;
        EXPECT_EQ(c.client.Files(), Strings{"Game.bin"}) << k.what;
    }
}

TEST(DownloadPending, LeavesTheClientsOwnFilesOfArchiveNamesAlone) {
    RepairCase c;
    c.Publish("Game.bin", "new game");
    c.client.Write("Game.bin.bz2", "the player's own file");
    c.Repair({FileOf("Game.bin", "new game")});
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), "new game");
    EXPECT_EQ(c.client.Read("Game.bin.bz2"), "the player's own file");
    EXPECT_EQ(c.client.Files(), (Strings{"Game.bin", "Game.bin.bz2"}));
}

namespace {

// What the window shows for a queue installed without a failure, one entry after another.
Strings StepsOf(const std::vector<std::pair<std::string, std::string>>& files) {
    Strings steps{"max1:" + std::to_string(files.size() - 1)};
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [path, content] = files[i];
        steps.insert(steps.end(), {"status:Загрузка " + path, "max0:" + std::to_string(content.size()),
                                   "status:Извлечение " + path,
                                   "max0:" + std::to_string(Bz2Compress(content).size()),
                                   "pos1:" + std::to_string(i + 1)});
    }
    steps.push_back("pos1:0");
    return steps;
}

}  // namespace

TEST(DownloadPending, ArchivesDownloadAheadWhileTheWalkWaitsAndTheWindowShowsOneEntryAtATime) {
    RepairCase c;
    constexpr int kFiles = 12, kAtOnce = 4;
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::string, std::string> archives;
    std::vector<TFileEntry> queue;
    for (int i = 0; i < kFiles; ++i) {
        files.emplace_back("f" + std::to_string(i), std::string(1000 + i * 100, static_cast<char>('a' + i)));
        archives["/release/" + files.back().first + ".bz2"] = Bz2Compress(files.back().second);
        queue.push_back(FileOf(files.back().first, files.back().second));
    }
    // The first archive is held back until every other one has been asked
    // for: those ahead that arrive free their place for the next ones while
    // the walk still waits for the first. No more than the bound are ever
    // under way at once.
    std::mutex mutex;
    std::condition_variable changed;
    int askedMeanwhile = 0, inside = 0, mostInside = 0;
    bool firstSent = false;
    c.server.Get(R"(/release/f\d+\.bz2)", [&](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        mostInside = std::max(mostInside, ++inside);
        if (request.path == "/release/f0.bz2") {
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return askedMeanwhile == kFiles - 1; });
            firstSent = true;
        } else if (!firstSent) {
            ++askedMeanwhile;
            changed.notify_all();
        }
        --inside;
        response.set_content(archives.at(request.path), "application/octet-stream");
    });
    c.h.Run([&](ScriptedWorker& w) {
        w.BaseDir = c.client.Path().string() + "/";
        w.UpdatesUrl = c.server.Url("/release/");
        w.MaxTransfers = kAtOnce;
        w.PendingFiles = queue;
        w.DownloadPending();
        c.verdict = w.StatusText;
    });
    EXPECT_EQ(askedMeanwhile, kFiles - 1);
    EXPECT_LE(mostInside, kAtOnce);
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    for (const auto& [path, content] : files) EXPECT_EQ(c.client.Read(path), content) << path;
    EXPECT_EQ(c.Steps(), StepsOf(files));
}

TEST(DownloadPending, ATransferThatStaysBrokenStopsTheWalkAndTheNextRunContinuesWhatWasStaged) {
    RepairCase c;
    std::vector<std::shared_ptr<ServedFile>> served;
    std::vector<TFileEntry> queue;
    for (int i = 0; i < 4; ++i) {
        const std::string path = "f" + std::to_string(i), content(20000 + i, static_cast<char>('a' + i));
        served.push_back(std::make_shared<ServedFile>(Bz2Compress(content)));
        c.server.Serve("/release/" + path + ".bz2", served.back());
        queue.push_back(FileOf(path, content));
    }
    // f1 breaks off on every try of the first run.
    for (int i = 0; i < 4; ++i) served[1]->Push(ServedFile::Fault::Cut(10));
    c.Repair(queue);
    EXPECT_EQ(c.verdict, "Ошибка обновления");
    EXPECT_EQ(c.client.Read("f0"), std::string(20000, 'a'));
    for (const char* later : {"f1", "f2", "f3"})
        EXPECT_FALSE(std::filesystem::exists(c.client / later)) << "nothing after the broken entry is installed";
    EXPECT_EQ(c.Steps().back(), "pos1:0");

    c.Repair(queue);
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.client.Read("f" + std::to_string(i)), std::string(20000 + i, static_cast<char>('a' + i))) << i;
    // The broken archive continues; those staged ahead continue, or are
    // only checked again when they had arrived whole.
    EXPECT_EQ(served[1]->Requests().back().range, "bytes=40-");
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(served[static_cast<size_t>(i)]->Requests().back().range.rfind("bytes=", 0), 0u) << i;
}

namespace {

// Bytes that bzip2 makes smaller but not much, so that part of an archive
// unpacks to a good deal of content.
std::string Mixed(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (uint32_t i = 0, x = seed; i < size; ++i, x = x * 1103515245 + 12345)
        bytes[i] = static_cast<char>('a' + (x >> 28) % 8);
    return bytes;
}

// Whether an unpack has put content in a staged file of the client.
// Staged files that unpacks have begun to fill.
int StagedContents(const TempDir& client) {
    int count = 0;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(client.Path() / kStagingDirName, error))
        if (file.path().filename().string().rfind("unpack-", 0) == 0 && file.is_regular_file(error) &&
            file.file_size(error) > 0)
            ++count;
    return count;
}

bool StagedContentExists(const TempDir& client) {
    return StagedContents(client) > 0;
}

// Waits, for ten seconds at most, until at least count staged files have content.
bool WaitForStagedContents(const TempDir& client, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (StagedContents(client) < count)
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        else
            std::this_thread::yield();
    return true;
}

}  // namespace

TEST(DownloadPending, ALargeArchiveUnpacksWhileItArrivesAndInstallsAsAnyOther) {
    RepairCase c;
    const std::string content = Mixed(4000000, 3), archive = Bz2Compress(content);
    c.client.Write("Game.bin", "old game");
    c.backupEnabled = 1;
    c.unpackArrivingFrom = 0;
    // The archive's second half waits until its first half has come out
    // unpacked in the client's staging folder.
    bool overlapped = false;
    c.server.Get("/release/Game.bin.bz2", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(archive.size(), "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          const size_t half = archive.size() / 2;
                                          if (offset == 0) return sink.write(archive.data(), half);
                                          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                          while (!(overlapped = StagedContentExists(c.client)) &&
                                                 std::chrono::steady_clock::now() < deadline)
                                              std::this_thread::yield();
                                          return sink.write(archive.data() + half, archive.size() - half);
                                      });
    });
    c.Repair({FileOf("Game.bin", content)});
    EXPECT_TRUE(overlapped) << "the unpack waited for the whole archive";
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_TRUE(c.client.Read("Game.bin") == content);
    EXPECT_EQ(c.client.Read("backup/Game.bin"), "old game") << "the copy from before this update";
    EXPECT_EQ(c.client.Files(), (Strings{"Game.bin", "backup/Game.bin"}));
    EXPECT_EQ(c.Steps(), StepsOf({{"Game.bin", content}}));
}

TEST(DownloadPending, ALargeArchiveAheadUnpacksBeforeTheWalkReachesIt) {
    RepairCase c;
    // Large enough that half its archive comes out unpacked in whole pieces of the staged file.
    const std::string first(100, 'f'), content = Mixed(6000000, 6), archive = Bz2Compress(content);
    c.client.Write("Game.bin", "old game");
    c.backupEnabled = 1;
    c.unpackArrivingFrom = 1000;
    // The first entry's archive, and the second half of the large one behind
    // it, wait until the large one has begun to come out unpacked, as they
    // do while a slow first archive holds the walk and a large one is on its way.
    bool ahead = false;
    const auto waitForUnpack = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(ahead = StagedContentExists(c.client)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    c.server.Get("/release/first.bz2", [&](const httplib::Request&, httplib::Response& response) {
        waitForUnpack();
        response.set_content(Bz2Compress(first), "application/octet-stream");
    });
    c.server.Get("/release/Game.bin.bz2", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(archive.size(), "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          const size_t half = archive.size() / 2;
                                          if (offset == 0) return sink.write(archive.data(), half);
                                          waitForUnpack();
                                          return sink.write(archive.data() + half, archive.size() - half);
                                      });
    });
    c.Repair({FileOf("first", first), FileOf("Game.bin", content)});
    EXPECT_TRUE(ahead) << "the large archive waited for the walk to unpack";
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_TRUE(c.client.Read("Game.bin") == content);
    EXPECT_EQ(c.client.Read("backup/Game.bin"), "old game") << "the copy from before this update";
    EXPECT_EQ(c.client.Files(), (Strings{"Game.bin", "backup/Game.bin", "first"}));
    EXPECT_EQ(c.Steps(), StepsOf({{"first", first}, {"Game.bin", content}}));
}

TEST(DownloadPending, AnArchiveThatCannotUnpackAsItArrivesIsUnpackedFromItsFile) {
    const std::string content = Mixed(300000, 4), archive = Bz2Compress(content);
    const struct {
        const char* what;
        std::string served;
        bool ranges;
        std::vector<ServedFile::Fault> faults;
        const char* verdict;
        std::string installed;
    } cases[] = {
        {"broken off, then continued", archive, true, {ServedFile::Fault::Cut(archive.size() / 2)},
         "Все файлы были обновлены", content},
        {"broken off, then sent again whole", archive, false, {ServedFile::Fault::Cut(archive.size() / 2)},
         "Все файлы были обновлены", content},
        {"content other than the entry's", Bz2Compress(Mixed(300000, 5)), true, {}, "Update Failed", "old game"},
    };
    for (const auto& k : cases) {
        RepairCase c;
        c.unpackArrivingFrom = 0;
        auto served = std::make_shared<ServedFile>(k.served);
        served->ranges = k.ranges;
        for (const auto& fault : k.faults) served->Push(fault);
        c.server.Serve("/release/Game.bin.bz2", served);
        c.client.Write("Game.bin", "old game");
        c.Repair({FileOf("Game.bin", content)});
        EXPECT_EQ(c.verdict, std::string(k.verdict)) << k.what;
        EXPECT_TRUE(c.client.Read("Game.bin") == k.installed) << k.what;
        EXPECT_EQ(c.client.Files(), Strings{"Game.bin"}) << k.what;
    }
}

TEST(DownloadPending, LargeArchivesThatCameOutWholeLeaveRoomForMoreToUnpackAsTheyArrive) {
    RepairCase c;
    c.unpackArrivingFrom = 1000;
    // Five large archives behind a first one that holds the walk. Each sends
    // half, then waits: the first four until all four unpack as they arrive,
    // the fifth until it does too, which it can only once one of the four
    // has come out whole. The first archive waits for the fifth unpack.
    // Small bzip2 blocks, so that half an archive comes out in whole pieces.
    constexpr int kLarge = 5, kAtOnce = 4;
    std::vector<std::string> contents;
    std::vector<TFileEntry> queue;
    const std::string first(100, 'f');
    queue.push_back(FileOf("first", first));
    for (int i = 0; i < kLarge; ++i) {
        contents.push_back(Mixed(3000000, 20 + i));
        queue.push_back(FileOf("big" + std::to_string(i), contents.back()));
    }
    std::atomic<bool> fifthAhead = false;
    c.server.Get("/release/first.bz2", [&](const httplib::Request&, httplib::Response& response) {
        fifthAhead = WaitForStagedContents(c.client, kLarge);
        response.set_content(Bz2Compress(first), "application/octet-stream");
    });
    for (int i = 0; i < kLarge; ++i) {
        auto archive = std::make_shared<std::string>(Bz2Compress(contents[i], 1));
        c.server.Get("/release/big" + std::to_string(i) + ".bz2",
                     [&, archive, i](const httplib::Request&, httplib::Response& response) {
                         response.set_content_provider(
                             archive->size(), "application/octet-stream",
                             [&, archive, i](size_t offset, size_t, httplib::DataSink& sink) {
                                 const size_t half = archive->size() / 2;
                                 if (offset == 0) return sink.write(archive->data(), half);
                                 WaitForStagedContents(c.client, i < kAtOnce ? kAtOnce : kLarge);
                                 return sink.write(archive->data() + half, archive->size() - half);
                             });
                     });
    }
    c.Repair(std::move(queue));
    EXPECT_TRUE(fifthAhead) << "unpacks that had come out whole still counted against the bound";
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    for (int i = 0; i < kLarge; ++i) EXPECT_TRUE(c.client.Read("big" + std::to_string(i)) == contents[i]) << i;
}

// The figures every front end shows: the bytes of an archive downloaded
// ahead of the walk count as they come, the figures never go back, and the
// walk's last report has the whole queue done.
TEST(DownloadPending, ProgressReportsCountTheBytesDownloadedAheadOfTheWalk) {
    RepairCase c;
    // Random bytes, so that an archive is as large as its file.
    std::string held(200'000, '\0'), ahead(300'000, '\0');
    uint32_t seed = 1;
    for (std::string* content : {&held, &ahead})
        for (char& byte : *content) byte = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    c.Publish("Ahead.bin", ahead);
    // The walk's first archive comes only once the second has been counted.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    c.server.Get("/release/Held\\.bin\\.bz2", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        response.set_content(Bz2Compress(held), "application/octet-stream");
    });
    bool sawAhead = false;
    c.h.view.onProgress = [&](const TRunProgressReport& report) {
        if (report.filesDone != 0 || report.bytesDone < static_cast<int64_t>(ahead.size())) return;
        sawAhead = true;
        const std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    };
    c.Repair({FileOf("Held.bin", held), FileOf("Ahead.bin", ahead)});
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_TRUE(sawAhead);
    EXPECT_FALSE(c.h.view.wrongThread);

    const auto& reports = c.h.view.reports;
    ASSERT_FALSE(reports.empty());
    const int64_t queued = static_cast<int64_t>(held.size() + ahead.size());
    // The queue is told before any byte of it.
    EXPECT_EQ(reports.front().phase, TRunPhase::Downloading);
    EXPECT_EQ(reports.front().bytesDone, 0);
    EXPECT_EQ(reports.front().filesQueued, 2);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].bytesQueued, queued) << i;
        if (i == 0) continue;
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone) << i;
        EXPECT_GE(reports[i].lineBytes, reports[i - 1].lineBytes) << i;
    }
    EXPECT_EQ(reports.back().bytesDone, queued);
    EXPECT_EQ(reports.back().filesDone, 2);
    // Both archives came over the line.
    EXPECT_GE(reports.back().lineBytes, queued);
}

TEST(DownloadPending, AFileWhoseOldCopyCannotBeBackedUpIsNotReplaced) {
    RepairCase c;
    c.Publish("Game.bin", "new game");
    c.Publish("other", "other");
    c.client.Write("Game.bin", "old game");
    // A folder where the copy of the old file would go.
    c.client.Write("backup/Game.bin/kept", "the player's");
    c.backupEnabled = 1;
    c.Repair({FileOf("Game.bin", "new game"), FileOf("other", "other")});
    EXPECT_EQ(c.verdict, "Update Failed") << "the failure is the last word, whatever entry came after";
    EXPECT_EQ(c.client.Read("Game.bin"), "old game");
    EXPECT_EQ(c.client.Read("other"), "other");
    EXPECT_EQ(c.client.Read("backup/Game.bin/kept"), "the player's");
}
