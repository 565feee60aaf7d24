#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileLock.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

struct RunCase {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir client;
    WorkerHarness h;
    std::string url;
    bool force = false;
    int32_t localRevision = 0;
    int32_t backup = 0;

    RunCase() : url(server.Url("/release")) { server.ServeFolder(release.folder.Path().string(), "/release"); }

    void Run() {
        const CurrentDir inClient(client.Path());
        auto worker = std::make_unique<GFilesThread>(h.loop, h.view);
        worker->UpdatesUrl = url;
        worker->ForceFullCheck = force;
        worker->LocalRevision = localRevision;
        worker->BackupEnabled = backup;
        worker->HostsDir = client.Path().string() + "/no-hosts-here/";
        worker->HttpTimeouts.connect = std::chrono::seconds(5);
        worker->HttpTimeouts.lowSpeedTime = std::chrono::seconds(5);
        worker->Retry.firstDelay = std::chrono::milliseconds(1);
        EXPECT_FALSE(h.RunToEnd(std::move(worker))) << "nothing escapes a run";
    }

    // The status texts shown, the buttons and the revision stored, in order.
    Strings Story() const {
        Strings story;
        for (const auto& line : h.view.log)
            if (line.rfind("status:", 0) == 0 || line.rfind("buttons:", 0) == 0 || line.rfind("revision:", 0) == 0)
                story.push_back(line);
        return story;
    }

    // The run's own working files, or anything left in flight.
    bool ScratchLeft() const {
        return fs::exists(client / "files.lst") || fs::exists(client / "files.lst.bz2") ||
               fs::exists(client / ".quarnel-staging");
    }
};

}  // namespace

TEST(UpdateRun, AFreshClientGetsEveryFileAndTheNewRevision) {
    RunCase c;
    c.release.rev = 5;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.normal = {{"Data/common.pak", "common data"}};
    c.release.Publish();
    c.Run();
    EXPECT_EQ(c.client.Read("Game.bin"), "the game");
    EXPECT_EQ(c.client.Read("Data/common.pak"), "common data");
    EXPECT_FALSE(c.ScratchLeft());
    EXPECT_EQ(c.Story(), (Strings{"buttons:hidden", "status:Загрузка списка обновлений", "status:",
                                  "status:Проверка файлов", "status:Проверка Game.bin", "status:",
                                  "status:Проверка файлов", "status:Проверка Data\\common.pak", "status:",
                                  "status:Загрузка Game.bin", "status:Извлечение Game.bin",
                                  "status:Загрузка Data\\common.pak", "status:Извлечение Data\\common.pak",
                                  "revision:5", "status:Все файлы были обновлены", "buttons:shown"}));
}

TEST(UpdateRun, AnUpToDateClientChecksOnlyItsCriticalFiles) {
    RunCase c;
    c.release.rev = 7;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.normal = {{"Data/common.pak", "common data"}};
    c.release.Publish();
    c.client.Write("Game.bin", "the game");
    c.client.Write("backup/old.bin", "kept");
    c.localRevision = 7;
    c.backup = 1;
    c.Run();
    EXPECT_FALSE(fs::exists(c.client / "Data/common.pak"));
    EXPECT_EQ(c.client.Read("backup/old.bin"), "kept");
    EXPECT_EQ(c.Story().back(), "buttons:shown");
    EXPECT_EQ(c.h.view.status, "");
    for (const auto& line : c.h.view.log) EXPECT_NE(line.rfind("revision:", 0), 0u) << line;
}

TEST(UpdateRun, AForcedRunWithBackupsResetsTheBackupFolderAndRepairsEverything) {
    RunCase c;
    c.release.rev = 7;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.normal = {{"Data/common.pak", "common data"}};
    c.release.Publish();
    c.client.Write("Game.bin", "the game");
    c.client.Write("Data/common.pak", "damaged");
    c.client.Write("backup/stale.bin", "from an earlier run");
    c.localRevision = 7;
    c.backup = 1;
    c.force = true;
    c.url += "/";
    c.Run();
    EXPECT_EQ(c.client.Read("Data/common.pak"), "common data");
    EXPECT_EQ(c.client.Read("backup/Data/common.pak"), "damaged");
    EXPECT_FALSE(fs::exists(c.client / "backup/stale.bin"));
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
}

TEST(UpdateRun, ARunThatLeftAFileStaleKeepsItsRevisionSoTheNextRunChecksAgain) {
    RunCase c;
    RefusingPort nowhere;
    c.release.rev = 9;
    c.release.normal = {{"a.pak", "a"}, {"b.pak", "b"}};
    c.release.Publish();
    fs::rename(c.release.folder / "a.pak.bz2", c.release.folder / "a.pak.bz2.away");  // files served take precedence over handlers
    c.server.Redirect("/release/a.pak.bz2", "http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/a.pak.bz2");
    c.localRevision = 3;
    c.Run();
    Strings story = c.Story();
    EXPECT_EQ(Strings(story.end() - 3, story.end()),
              (Strings{"status:Загрузка a.pak", "status:Ошибка обновления", "buttons:shown"}));
    EXPECT_FALSE(c.ScratchLeft());
    // The log keeps the cause that the status line does not show.
    EXPECT_NE(c.client.Read("update.log").find("failed: cannot open " + c.url + "/a.pak.bz2: "), std::string::npos)
        << c.client.Read("update.log");

    // The revision stayed at 3, so the next automatic run checks the normal files again.
    fs::rename(c.release.folder / "a.pak.bz2.away", c.release.folder / "a.pak.bz2");
    c.h.view.log.clear();
    c.Run();
    story = c.Story();
    EXPECT_EQ(Strings(story.end() - 3, story.end()),
              (Strings{"revision:9", "status:Все файлы были обновлены", "buttons:shown"}));
    EXPECT_EQ(c.client.Read("a.pak"), "a");
    EXPECT_EQ(c.client.Read("b.pak"), "b");
}

TEST(UpdateRun, TheLogTellsEachRequestEachFileInstalledAndWhyOneFailed) {
    RunCase c;
    c.release.normal = {{"bad.pak", "the real content"}, {"good.pak", "good"}};
    c.release.Publish();
    c.release.folder.Write("bad.pak.bz2", Bz2Compress("something else"));
    c.Run();
    EXPECT_EQ(c.h.view.status, "Извлечение good.pak");
    const std::string log = c.client.Read("update.log");
    for (const std::string& line : Strings{"run: " + c.url + ", at revision 0\n", "fetched " + c.url + "/files.lst.bz2: status 200, ",
          "fetched " + c.url + "/good.pak.bz2: status 200, ", "installed good.pak|" + Md5Of("good") + "|4\n",
          "failed: cannot install bad.pak|" + Md5Of("the real content") + "|16: ", "unpacked to 14 bytes",
          "outcome: Извлечение good.pak, at revision 0\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

    // Each run adds its own lines.
    c.Run();
    EXPECT_EQ(c.client.Read("update.log").rfind(log, 0), 0u);
}

TEST(UpdateRun, AManifestThatIsNotAPlainListOfClientFilesIsRefusedBeforeAnythingIsTouched) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        std::string normalLines;
        std::string extra;
    } cases[] = {
        {"a block never closed", "", "[self]\r\nLauncher|" + digest + "|5\r\n"},
        {"a block cut short at the end", "", "[hosts]\r\n"},
        {"the settings as a file", "_settings.ini|" + digest + "|5\r\n", ""},
        {"the settings as the launcher", "", "[self]\r\n_SETTINGS.INI|" + digest + "|5\r\n[/self]\r\n"},
        {"a NUL byte in a path", std::string("Game.bin\0x|", 11) + digest + "|5\r\n", ""},
        {"a digest that is not one", "other.bin|not a digest|5\r\n", ""},
    };
    for (const auto& k : cases) {
        RunCase c;
        c.release.rev = 4;
        c.release.critical = {{"Game.bin", "the game"}};
        c.release.normalLines = k.normalLines;
        c.release.extra = k.extra;
        c.release.Publish();
        c.client.Write("Game.bin", "old game");
        c.client.Write("_settings.ini", "[main]\r\nUpdatesUrl=x\r\n");
        c.Run();
        EXPECT_EQ(c.h.view.status, "Ошибка обновления") << k.name;
        EXPECT_EQ(c.client.Read("Game.bin"), "old game") << k.name;
        EXPECT_EQ(c.client.Read("_settings.ini"), "[main]\r\nUpdatesUrl=x\r\n") << k.name;
        EXPECT_FALSE(c.ScratchLeft()) << k.name;
        for (const auto& line : c.h.view.log) EXPECT_NE(line.rfind("revision:", 0), 0u) << k.name;
    }
}

TEST(UpdateRun, AManifestWithoutEndFailsAndLeavesNothingPartial) {
    RunCase c;
    // More than any manifest may be, and never ending early.
    c.server.Get("/endless/files.lst.bz2", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            static const std::string block(1 << 20, 'z');
            return sink.write(block.data(), block.size());
        });
    });
    c.url = c.server.Url("/endless");
    c.Run();
    EXPECT_EQ(c.h.view.status, "Ошибка обновления");
    EXPECT_FALSE(c.ScratchLeft());
}

TEST(UpdateRun, AManifestThatCannotBeHadEndsInAnErrorWithTheButtonsBack) {
    const struct {
        const char* name;
        void (*spoil)(RunCase&);
        Strings story;
    } cases[] = {
        {"unreachable server", [](RunCase& c) { c.url = "http://127.0.0.1:1/release"; },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:Ошибка обновления", "buttons:shown"}},
        {"empty update address", [](RunCase& c) { c.url = ""; },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:Ошибка обновления", "buttons:shown"}},
        {"error page for a manifest",
         [](RunCase& c) { c.server.Respond("/broken/files.lst.bz2", 404, "<html>gone</html>"); c.url = c.server.Url("/broken"); },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:", "status:Ошибка обновления",
          "status:Ошибка обновления", "buttons:shown"}},
        {"manifest without ModHosts", [](RunCase& c) { c.release.modHosts = ""; c.release.Publish(); },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:", "status:Ошибка обновления", "buttons:shown"}},
        {"backup folder that is a file",
         [](RunCase& c) {
             c.release.Publish();
             c.client.Write("backup", "a file");
             c.backup = 1;
             c.force = true;
         },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:", "status:Ошибка обновления", "buttons:shown"}},
    };
    for (const auto& k : cases) {
        RunCase c;
        c.client.Write("files.lst", "an old manifest");
        k.spoil(c);
        c.localRevision = -5;
        c.Run();
        EXPECT_EQ(c.Story(), k.story) << k.name;
        EXPECT_FALSE(c.ScratchLeft()) << k.name;
    }
}

TEST(UpdateRun, ASecondRunInTheSameFolderGivesWayAndTouchesNothing) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.Publish();
    const TFileLock firstRun(c.client / "update.lock");
    ASSERT_TRUE(firstRun.Held());
    c.Run();
    EXPECT_EQ(c.h.view.log, (Strings{"status:Ошибка обновления", "buttons:shown"}));
    EXPECT_FALSE(fs::exists(c.client / "Game.bin"));
}
