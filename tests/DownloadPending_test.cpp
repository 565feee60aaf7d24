#include <gtest/gtest.h>

#include <filesystem>

#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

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

    RepairCase() { server.ServeFolder(release.Path().string(), "/release"); }

    void Publish(const std::string& path, const std::string& content) {
        release.Write(path + ".bz2", Bz2Compress(content));
    }

    void Repair(TStringList queue) {
        h.Run([&](ScriptedWorker& w) {
            w.BaseDir = client.Path().string() + "/";
            w.UpdatesUrl = server.Url("/release/");
            w.BackupEnabled = backupEnabled;
            w.PendingFiles = std::make_unique<TStringList>(std::move(queue));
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
    c.Repair({EntryOf("Game.bin", "new game"), EntryOf("Data\\sub dir\\a#1.pak", "new pak")});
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
    c.Repair({EntryOf("one", "1"), EntryOf("two", "2"), EntryOf("three", "3")});
    EXPECT_EQ(c.verdict, "Ошибка обновления");
    EXPECT_EQ(c.client.Read("one"), "1");
    EXPECT_FALSE(std::filesystem::exists(c.client / "three"));
    EXPECT_EQ(c.Steps().back(), "pos1:0");
    EXPECT_EQ(c.h.view.Gauge(TUpdateView::TotalGauge).Progress(), 0);
}

TEST(DownloadPending, AFailedUnpackIsReportedAndTheQueueGoesOn) {
    // The server has no archive for "broken": its error page does not unpack.
    const std::string kBroken = EntryOf("broken", "b"), kGood = EntryOf("good", "good");
    const struct {
        TStringList queue;
        const char* verdict;
    } cases[] = {
        {{kBroken, kGood}, "Извлечение good"},
        {{kGood, kBroken}, "Update Failed"},
        {{kBroken, kGood, kBroken, kGood}, "Извлечение good"},
    };
    for (const auto& k : cases) {
        RepairCase c;
        c.Publish("good", "good");
        c.client.Write("broken", "kept");
        c.Repair(k.queue);
        EXPECT_EQ(c.verdict, k.verdict);
        EXPECT_EQ(c.client.Read("good"), "good");
        EXPECT_EQ(c.client.Read("broken"), "kept");
        EXPECT_FALSE(std::filesystem::exists(c.client / "broken.bz2"));
    }
}

TEST(DownloadPending, AFileQueuedTwiceIsInstalledTwiceInTurn) {
    RepairCase c;
    c.Publish("Game.bin", std::string(3000000, 'n'));
    c.client.Write("Game.bin", "old game");
    c.backupEnabled = 1;
    c.Repair({EntryOf("Game.bin", std::string(3000000, 'n')), EntryOf("Game.bin", std::string(3000000, 'n'))});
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
        std::string entry;
        const char* verdict;
    } cases[] = {
        {"content other than the entry's", "tampered", EntryOf("Game.bin", "expected"), "Update Failed"},
        {"content of another size", "longer than the entry says", EntryOf("Game.bin", "expected"), "Update Failed"},
        {"an archive bigger than bzip2 makes of the size", noise, EntryOf("Game.bin", std::string(1000, 'x')),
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
    c.Repair({EntryOf("Game.bin", "new game")});
    EXPECT_EQ(c.verdict, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), "new game");
    EXPECT_EQ(c.client.Read("Game.bin.bz2"), "the player's own file");
    EXPECT_EQ(c.client.Files(), (Strings{"Game.bin", "Game.bin.bz2"}));
}
