/*
 * End-to-end tests of an update run. A GFilesThread worker, run by a WorkerHarness, fetches a
 * published release from a local TestHttpServer into a temporary client folder. A release has its
 * files.lst.bz2 manifest, archives, and in fast releases zstd copies and patches named by strong
 * digest, with an optional signature. RunCase owns the server, release fixture and client folder,
 * and copies its settings onto a fresh worker for each Run. Tests then read the view's statuses,
 * buttons and stored revision, the progress reports, and the client's update.log. The groups cover
 * plain runs, manifest refusal, signatures, free-space checks, fast delivery falling back from
 * patch to copy to archive, and mirrors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "net/TransferEngine.h"
#include "platform/FileLock.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/MemoryStream.h"
#include "release/ReleaseNames.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "text/Translate.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so server and client exist before url and hostsDir are
// set from them. By default the hosts folder is a path inside the client folder that no test here
// creates.
struct RunCase {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir client;
    WorkerHarness h;
    std::string url;
    bool force = false;
    int32_t localRevision = 0;
    int32_t backup = 0;
    std::string updateKey;
    std::string hostsDir = client.Path().string() + "/no-hosts-here/";
    // A new launcher goes in place at once, as for the console updater.
    bool selfInPlace = false;
    // Settings of the test's own, made last.
    std::function<void(GFilesThread&)> tune;
    // Replaced by a test that makes the folder count as not writable.
    bool (*mayWriteFolder)(const std::string&) = FileWritable;

    // url can be set in the initializer list only because server is declared before it. The
    // release folder is served under /release for every case.
    RunCase() : url(server.Url("/release")) { server.ServeFolder(release.folder.Path().string(), "/release"); }

    void Run() {
        // The run works in the client folder for its duration. This is why files.lst, update.log
        // and the staging folder appear there.
        const CurrentDir inClient(client.Path());
        auto worker = std::make_unique<GFilesThread>(h.loop, h.view);
        worker->UpdatesUrl = url;
        worker->ForceFullCheck = force;
        worker->LocalRevision = localRevision;
        worker->BackupEnabled = backup;
        worker->HostsDir = hostsDir;
        worker->UpdateKey = updateKey;
        worker->SelfUpdateInPlace = selfInPlace;
        worker->MayWriteFolder = mayWriteFolder;
        // Short timeouts and a 1 ms first retry delay keep failing cases quick.
        worker->HttpTimeouts.connect = std::chrono::seconds(5);
        worker->HttpTimeouts.lowSpeedTime = std::chrono::seconds(5);
        worker->Retry.firstDelay = std::chrono::milliseconds(1);
        // tune runs after every default above, so a test can override any of them.
        if (tune) tune(*worker);
        // The run reports its failures through the view and the log, so any exception that escapes
        // is itself a failure.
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

    // What the run told the player of its end: why it failed, or nothing.
    std::string Told() const { return h.view.reports.empty() ? "" : h.view.reports.back().cause; }

    // The run's own working files, or anything left in flight.
    bool ScratchLeft() const {
        // Covers the manifest in both its packed and unpacked forms, and the staging folder.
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
    // Each file is checked in turn and then downloaded and extracted. The revision is stored
    // before the final status, and paths are shown with backslashes.
    EXPECT_EQ(c.Story(), (Strings{"buttons:hidden", "status:Загрузка списка обновлений", "status:",
                                  "status:Проверка файлов", "status:Проверка Game.bin", "status:",
                                  "status:Проверка файлов", "status:Проверка Data\\common.pak", "status:",
                                  "status:Загрузка Game.bin", "status:Извлечение Game.bin",
                                  "status:Загрузка Data\\common.pak", "status:Извлечение Data\\common.pak",
                                  "revision:5", "status:Все файлы были обновлены", "buttons:shown"}));
}

// The local revision equals the release's, so the normal file is neither checked nor fetched and
// the backup folder is not touched.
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
    EXPECT_EQ(c.h.view.status, "The game is up to date");
    // No revision line at all: a run with nothing to do does not store the revision again.
    for (const auto& line : c.h.view.log) EXPECT_NE(line.rfind("revision:", 0), 0u) << line;
}

// A forced run with backups on checks normal files as well. A damaged file is moved into backup
// under its own path and then replaced, and a backup left by an earlier run is cleared.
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
    // A trailing slash on the address must still give working file URLs.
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
    // The one archive leads to a port that refuses connections, so a.pak cannot be had while b.pak
    // can.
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
    // Clearing the view's log makes Story cover only the second run.
    c.h.view.log.clear();
    c.Run();
    story = c.Story();
    EXPECT_EQ(Strings(story.end() - 3, story.end()),
              (Strings{"revision:9", "status:Все файлы были обновлены", "buttons:shown"}));
    EXPECT_EQ(c.client.Read("a.pak"), "a");
    EXPECT_EQ(c.client.Read("b.pak"), "b");
}

// bad.pak's archive holds "something else", which is 14 bytes, while the entry says 16 bytes, the
// length of "the real content". The log must name both sides of that mismatch.
TEST(UpdateRun, TheLogTellsEachRequestEachFileInstalledAndWhyOneFailed) {
    RunCase c;
    c.release.normal = {{"bad.pak", "the real content"}, {"good.pak", "good"}};
    c.release.Publish();
    c.release.folder.Write("bad.pak.bz2", Bz2Compress("something else"));
    c.Run();
    EXPECT_EQ(c.h.view.status, "Update Failed");
    const std::string log = c.client.Read("update.log");
    for (const std::string& line : Strings{"run: " + c.url + ", at revision 0\n", "fetched " + c.url + "/files.lst.bz2: status 200, ",
          "fetched " + c.url + "/good.pak.bz2: status 200, ", "installed good.pak|" + Md5Of("good") + "|4 from its archive\n",
          "failed: cannot install bad.pak|" + Md5Of("the real content") + "|16: ", "unpacked to 14 bytes",
          "outcome: Update Failed, at revision 0\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

    // Each run adds its own lines.
    c.Run();
    // The second run appends, so the new log begins with the whole of the first run's log.
    EXPECT_EQ(c.client.Read("update.log").rfind(log, 0), 0u);
}

// The log's sentences come in the player's language; the system's fixed
// status texts, addresses and figures stay as they are.
TEST(UpdateRun, TheLogTellsThePlayerInTheirLanguage) {
    // Sets Russian for this test and always restores English at its end, not whichever language
    // was set before.
    struct Russian {
        Russian() { SetUiLanguage(TLanguage::Russian); }
        ~Russian() { SetUiLanguage(TLanguage::English); }
    } russian;
    RunCase c;
    c.release.rev = 5;
    c.release.normal = {{"bad.pak", "the real content"}};
    c.release.Publish();
    c.release.folder.Write("bad.pak.bz2", Bz2Compress("something else"));
    c.Run();
    RunCase noAddress;
    noAddress.url = "";
    // An empty address fails before any request, so the log must explain that in Russian too.
    noAddress.Run();
    const struct {
        const RunCase& run;
        Strings lines;
    } cases[] = {
        {c,
         {"запуск: " + c.url + ", ревизия 0\n", "ревизия списка файлов: 5\n", "fetched " + c.url + "/bad.pak.bz2: status 200, ",
          "итог: Update Failed, ревизия 0\n"}},
        {noAddress, {"нет адреса обновлений: UpdatesUrl не задан\n", "итог: Ошибка обновления, ревизия 0\n"}},
    };
    for (const auto& k : cases) {
        const std::string log = k.run.client.Read("update.log");
        for (const std::string& line : k.lines) EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
        // The English log word must not appear, even beside the Russian one.
        EXPECT_EQ(log.find("outcome:"), std::string::npos) << log;
    }
}

// Each case must be refused before any file is touched: a block never closed, a block header as
// the last line, the settings file listed as a file or, in other letter case, as the launcher, a
// path holding a NUL byte, and a malformed digest.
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
        // The settings file must be left exactly as it was after the refusal.
        c.client.Write("_settings.ini", "[main]\r\nUpdatesUrl=x\r\n");
        c.Run();
        EXPECT_EQ(c.h.view.status, "Ошибка обновления") << k.name;
        EXPECT_EQ(c.client.Read("Game.bin"), "old game") << k.name;
        EXPECT_EQ(c.client.Read("_settings.ini"), "[main]\r\nUpdatesUrl=x\r\n") << k.name;
        EXPECT_FALSE(c.ScratchLeft()) << k.name;
        // No revision is stored for a refused manifest.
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

TEST(UpdateRun, AManifestTrickledByTheServerEndsTheRunWithACauseInBoundedTime) {
    RunCase c;
    // One byte every 100 ms keeps the stream above a speed floor of 1 byte per second.
    c.server.Get("/trickle/files.lst.bz2", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.is_writable() && sink.write("B", 1);
        });
    });
    c.url = c.server.Url("/trickle");
    // ManifestTime of 400 ms must end the fetch long before the 5 s bound checked below.
    c.tune = [](GFilesThread& w) {
        // Fast enough for the speed floor: only the deadline ends it.
        w.HttpTimeouts.lowSpeedLimit = 1;
        w.ManifestTime = std::chrono::milliseconds(400);
    };
    const auto started = std::chrono::steady_clock::now();
    c.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(c.h.view.status, "Ошибка обновления");
    EXPECT_NE(c.client.Read("update.log").find("files.lst.bz2 failed: it took longer than allowed"), std::string::npos)
        << c.client.Read("update.log");
    EXPECT_FALSE(c.ScratchLeft());
}

// The settings are far beyond their bounds. The log must show each one held: MaxTransfers to
// kMaxTransfers, the first retry delay of 3600000 ms (one hour) held to the 20 ms maximum, and the
// server's Retry-After of 86400 s held to 10 ms. Because of that the second try comes almost at
// once, and the log counts 2 tries.
TEST(UpdateRun, WaitsAndDownloadsAtOnceAskedBeyondTheirBoundsAreHeldAndLogged) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.Publish();
    // The archive answers "come back tomorrow" once.
    auto archive = std::make_shared<ServedFile>(c.release.folder.Read("Game.bin.bz2"));
    // Only the first request for the archive gets the 503; the next one is served normally.
    archive->Push(ServedFile::Fault::Status(503, "86400"));
    c.server.Serve("/busy/Game.bin.bz2", archive);
    // The manifest is given a handler of its own under /busy, so the archive and the manifest come
    // from the same path prefix.
    c.server.Respond("/busy/files.lst.bz2", 200, c.release.folder.Read("files.lst.bz2"), "application/octet-stream");
    c.url = c.server.Url("/busy");
    c.tune = [](GFilesThread& w) {
        w.MaxTransfers = 100000;
        w.Retry.firstDelay = std::chrono::hours(1);
        w.Retry.maxDelay = std::chrono::milliseconds(20);
        w.Retry.maxRetryAfter = std::chrono::milliseconds(10);
    };
    c.Run();
    EXPECT_EQ(c.client.Read("Game.bin"), "the game");
    const std::string log = c.client.Read("update.log");
    for (const std::string& line : Strings{"MaxTransfers 100000 held to " + std::to_string(kMaxTransfers) + ",",
                                           "RetryDelay 3600000 held to 20 ms\n",
                                           "Game.bin.bz2: status 200, ", ", 2 tries, Retry-After 86400 s held to 10 ms\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

// The manifest names a file containing an ESC sequence and a BEL byte. The run fails, and the log
// must show both bytes as \x escapes.
TEST(UpdateRun, ControlBytesFromTheServerReachTheLogEscaped) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.normalLines = "Evil\x1b[2J\x07.bin|0123456789abcdef0123456789abcdef|5\r\n";
    c.release.Publish();
    c.Run();
    EXPECT_EQ(c.h.view.status, "Ошибка обновления");
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("Evil\\x1b[2J\\x07.bin"), std::string::npos) << log;
    // Counts every byte below 0x20 except '\n', so tabs and carriage returns would fail this check
    // too.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](char ch) { return ch != '\n' && static_cast<unsigned char>(ch) < 0x20; }), 0)
        << "no control byte but the line ends";
}

// The operator's password in UpdatesUrl or a mirror's address stays out of
// the log and of what the player is told, also when the server fails.
TEST(UpdateRun, AddressesAreLoggedWithoutTheirPasswords) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.Publish();
    const std::string origin = c.url, prefix = "http://";
    ASSERT_EQ(origin.rfind(prefix, 0), 0u);
    // The address carries a user and password, then a path the server does not have, so the run
    // fails and must report the address without the password.
    c.url = prefix + "op:s3cret@" + origin.substr(prefix.size()) + "/missing/";
    c.tune = [&](GFilesThread& w) { w.Mirrors = {prefix + "mirror:m1rr0r@" + origin.substr(prefix.size()) + "/gone/"}; };
    c.Run();
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("run: http://***@"), std::string::npos) << log;
    // The mirror's address must be logged with its credentials replaced by *** as well.
    EXPECT_NE(log.find("http://***@" + origin.substr(prefix.size()) + "/gone/"), std::string::npos) << log;
    for (const std::string secret : {"s3cret", "m1rr0r"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(c.Told().find(secret), std::string::npos) << c.Told();
        for (const std::string& line : c.h.view.log) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // Told must be non-empty, so the check above that it holds no password was not passed by an
    // empty message.
    EXPECT_NE(c.Told(), "");
}

// Each case stops the run around its manifest. The story must end in the error status with the
// buttons shown again, and a leftover files.lst from an earlier run must be gone afterwards.
TEST(UpdateRun, AManifestThatCannotBeHadEndsInAnErrorWithTheButtonsBack) {
    const struct {
        const char* name;
        void (*spoil)(RunCase&);
        Strings story;
        // What update.log says of the cause, when the case pins it.
        const char* cause = nullptr;
    } cases[] = {
        {"unreachable server", [](RunCase& c) { c.url = "http://127.0.0.1:1/release"; },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:Ошибка обновления", "buttons:shown"}},
        {"empty update address", [](RunCase& c) { c.url = ""; },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:Ошибка обновления", "buttons:shown"}},
        // An error answer is a failed download, not a manifest that does not unpack.
        {"error page for a manifest",
         [](RunCase& c) { c.server.Respond("/broken/files.lst.bz2", 404, "<html>gone</html>"); c.url = c.server.Url("/broken"); },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:Ошибка обновления", "buttons:shown"},
         "HTTP 404 for http://"},
        {"manifest without ModHosts", [](RunCase& c) { c.release.modHosts = ""; c.release.Publish(); },
         {"buttons:hidden", "status:Загрузка списка обновлений", "status:", "status:Ошибка обновления", "buttons:shown"}},
        {"backup folder that is a file",
         [](RunCase& c) {
             // A file named backup stands where the backup folder should be, and the run is forced
             // with backups on, so it fails after the manifest loads.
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
        // Set after spoil: none of the spoilers changes the local revision.
        c.localRevision = -5;
        c.Run();
        EXPECT_EQ(c.Story(), k.story) << k.name;
        EXPECT_FALSE(c.ScratchLeft()) << k.name;
        if (k.cause) {
            EXPECT_NE(c.client.Read("update.log").find(k.cause), std::string::npos) << k.name;
        }
    }
}

// The test holds the lock itself. The holder does not find its own lock busy, while a second
// TFileLock on the same path does.
TEST(UpdateRun, ASecondRunInTheSameFolderGivesWayAndTouchesNothing) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.Publish();
    const TFileLock firstRun(c.client / "update.lock");
    ASSERT_TRUE(firstRun.Held());
    EXPECT_FALSE(firstRun.Busy());
    EXPECT_TRUE(TFileLock(c.client / "update.lock").Busy());
    c.Run();
    // Apart from the buttons, the run shows one status and nothing else: no check, no download and
    // no log.
    EXPECT_EQ(c.h.view.log, (Strings{"status:Another update is running in this folder", "buttons:shown"}));
    EXPECT_FALSE(fs::exists(c.client / "Game.bin"));
    EXPECT_FALSE(fs::exists(c.client / "update.log")) << "the first run's log is its own";
}

TEST(UpdateRun, AFolderItMayNotWriteIsToldAndLeftAlone) {
    RunCase c;
    c.release.critical = {{"Game.bin", "the game"}};
    c.release.Publish();
    // The folder counts as not writable, so the run must stop before it writes anything, its lock
    // file included.
    c.mayWriteFolder = [](const std::string&) { return false; };
    c.Run();
    EXPECT_EQ(c.h.view.log,
              (Strings{"status:Cannot write to this folder: run the game from a writable folder or as its owner",
                       "buttons:shown"}));
    EXPECT_EQ(c.client.Files(), Strings{}) << "no lock, log, staging or file";

    // A lock that cannot be made is no other run's.
    EXPECT_FALSE(TFileLock(c.client / "missing/update.lock").Busy());
}

namespace {

// A client and a release that asks for everything a manifest can: a host
// entry, a new launcher and a file; signed with key, and the client told to
// take only what that key signed.
struct SignedCase : RunCase {
    // A new key is made for each case. The release signs with it, and the client is given its
    // public text as UpdateKey.
    TSecretKey key = TSecretKey::Generate();

    SignedCase() {
        release.key.emplace(key);
        release.rev = 6;
        release.modHosts = "1";
        release.critical = {{"Game.bin", "new game"}};
        // The manifest carries a hosts block and a self block for the launcher, beside the
        // critical file.
        release.extra = "[hosts]\r\n203.0.113.10|game-login\r\n[/hosts]\r\n[self]\r\n" +
                        EntryOf("Launcher", "new launcher") + "\r\n[/self]\r\n";
        release.folder.Write("Launcher.bz2", Bz2Compress("new launcher"));
        client.Write("Game.bin", "old game");
        client.Write("Launcher", "old launcher");
        client.Write("etc/hosts", "127.0.0.1 localhost\n");
        // The hosts edit is pointed at the client's own etc folder.
        hostsDir = client.Path().string() + "/etc/";
        selfInPlace = true;
        updateKey = key.Public().Text();
        // The local revision is 5 against the release's 6, so the run has an update to take.
        localRevision = 5;
    }

    // True when the game, the launcher and the hosts file all hold their starting content.
    bool Untouched() const {
        return client.Read("Game.bin") == "old game" && client.Read("Launcher") == "old launcher" &&
               client.Read("etc/hosts") == "127.0.0.1 localhost\n";
    }
};

}  // namespace

TEST(SignedRun, AReleaseSignedWithTheKeyIsTakenAndOneWithoutAKeyIsTakenAsBefore) {
    // A client with no key takes the same signed release and makes the same changes. Only a client
    // with the key logs the key's id.
    for (const bool keyed : {true, false}) {
        SignedCase c;
        if (!keyed) c.updateKey.clear();
        c.release.Publish();
        c.Run();
        EXPECT_EQ(c.client.Read("Game.bin"), "new game") << keyed;
        EXPECT_EQ(c.client.Read("Launcher"), "new launcher") << keyed;
        EXPECT_NE(c.client.Read("etc/hosts").find("203.0.113.10"), std::string::npos) << c.client.Read("etc/hosts");
        EXPECT_EQ(c.Story().back(), "buttons:shown");
        EXPECT_NE(std::find(c.h.view.log.begin(), c.h.view.log.end(), "revision:6"), c.h.view.log.end()) << keyed;
        EXPECT_EQ(c.client.Read("update.log").find("manifest signed with key " + c.key.Public().Id()) !=
                      std::string::npos,
                  keyed);
    }
}

// Two different blocks of one MD5 (the first published collision): under a
// signature the strong digest the release lists tells them apart, and a
// full check repairs the one planted in place of the release's.
TEST(SignedRun, AFullCheckRepairsAFileWhoseMd5MatchesButNotItsStrongDigest) {
    // Turns each pair of hex digits into one byte with base-16 stoi.
    const auto bytes = [](std::string_view hex) {
        std::string out;
        for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        return out;
    };
    const std::string released = bytes(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a085125e8f7cdc99f"
        "d91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0e99f33420f577ee8ce54b67080a80d1e"
        "c69821bcb6a8839396f9652b6ff72a70");
    const std::string planted = bytes(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a085125e8f7cdc99f"
        "d91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0e99f33420f577ee8ce54b67080280d1e"
        "c69821bcb6a8839396f965ab6ff72a70");
    ASSERT_NE(released, planted);
    // Asserts the premise of the test: the two byte blocks differ yet have the same MD5.
    ASSERT_EQ(Md5Of(released), Md5Of(planted));
    SignedCase c;
    // A fast release lists a strong digest for each file, so the two blocks can be told apart.
    c.release.fast = true;
    c.release.critical = {{"Game.bin", released}};
    c.release.Publish();
    c.client.Write("Game.bin", planted);
    // The same revision with force set makes the run check every file in full.
    c.localRevision = 6;
    c.force = true;
    c.Run();
    EXPECT_TRUE(c.client.Read("Game.bin") == released) << "the planted file was kept";
    const std::string log = c.client.Read("update.log");
    // 128 is the size of each block, half its number of hex digits.
    EXPECT_NE(log.find("installed Game.bin|" + Md5Of(released) + "|128"), std::string::npos) << log;
}

// Each case spoils the signature or the signed fields. The run must stop before any file check and
// must not store a revision. The client stays untouched, and the log must name the case's reason
// after "failed: ".
TEST(SignedRun, AnythingButASoundSignatureOfThisManifestByTheKeyIsRefusedBeforeAnythingIsTouched) {
    const struct {
        const char* name;
        void (*spoil)(SignedCase&);
        std::string reason;
    } cases[] = {
        {"signature missing", [](SignedCase& c) { fs::remove(c.release.folder / "files.lst.bz2.sig"); },
         "HTTP 404 for http://"},
        {"signature of another manifest",
         [](SignedCase& c) {
             // The old signature is kept, a new revision is published, and the old signature is
             // written back over the new one.
             const std::string earlier = c.release.folder.Read("files.lst.bz2.sig");
             c.release.rev = 7;
             c.release.Publish();
             c.release.folder.Write("files.lst.bz2.sig", earlier);
         },
         "the signature belongs to another manifest"},
        {"signature by another key",
         [](SignedCase& c) {
             // Publishes with a fresh key the client does not know.
             c.release.key.emplace(TSecretKey::Generate());
             c.release.Publish();
         },
         "signed with key "},
        {"manifest changed after signing",
         [](SignedCase& c) {
             // The manifest gains a file after signing, and the signature made before that change
             // is written back.
             const std::string signature = c.release.folder.Read("files.lst.bz2.sig");
             c.release.critical["Evil.bin"] = "evil";
             c.release.Publish();
             c.release.folder.Write("files.lst.bz2.sig", signature);
         },
         "the signature belongs to another manifest"},
        {"signature forged",
         [](SignedCase& c) {
             std::string signature = c.release.folder.Read("files.lst.bz2.sig");
             // The offset 8 is the length of "ed25519 ". The first character after it is flipped
             // between '0' and '1'.
             const size_t digit = signature.find("ed25519 ") + 8;
             signature[digit] = signature[digit] == '0' ? '1' : '0';
             c.release.folder.Write("files.lst.bz2.sig", signature);
         },
         "the signature does not verify with the key"},
        {"expired", [](SignedCase& c) { c.release.expires = "2001-01-01T00:00:00Z"; c.release.Publish(); },
         "the signed manifest expired at 2001-01-01T00:00:00Z"},
        {"no expiry", [](SignedCase& c) { c.release.expires = ""; c.release.Publish(); },
         "the signed manifest has no valid Expires"},
        {"older revision replayed", [](SignedCase& c) { c.release.rev = 4; c.release.Publish(); },
         "the manifest's revision 4 is older than the client's 5"},
        {"malformed signature file",
         [](SignedCase& c) { c.release.folder.Write("files.lst.bz2.sig", "quarnel-manifest-signature 1\nkey 12\n"); },
         "the signature has 2 lines, not 4"},
        {"signature in a later format",
         [](SignedCase& c) { c.release.folder.Write("files.lst.bz2.sig", "quarnel-manifest-signature 2\n"); },
         "signature format version \"2\" is not one this program knows"},
    };
    for (const auto& k : cases) {
        SignedCase c;
        c.release.Publish();
        k.spoil(c);
        c.Run();
        EXPECT_TRUE(c.Untouched()) << k.name;
        const Strings story = c.Story();
        EXPECT_EQ(Strings(story.end() - 2, story.end()), (Strings{"status:Ошибка обновления", "buttons:shown"}))
            << k.name;
        for (const std::string& line : story) {
            // No status starts with the checking text, so no file was checked before the refusal.
            EXPECT_EQ(line.find("status:Проверка"), std::string::npos) << k.name << ": " << line;
            EXPECT_NE(line.rfind("revision:", 0), 0u) << k.name << ": " << line;
        }
        EXPECT_FALSE(c.ScratchLeft()) << k.name;
        const std::string log = c.client.Read("update.log");
        EXPECT_NE(log.find("failed: "), std::string::npos) << k.name;
        EXPECT_NE(log.find(k.reason), std::string::npos) << k.name << ": " << log;
    }
}

TEST(SignedRun, APairFetchedWhileANewReleaseWasPutInPlaceIsFetchedAgain) {
    SignedCase c;
    c.release.Publish();
    // A signature made with the right key, but over other text than the published manifest.
    const std::string stale = SignManifest("the manifest before", c.key);
    const std::string current = c.release.folder.Read("files.lst.bz2.sig");
    fs::remove(c.release.folder / "files.lst.bz2.sig");  // the handler answers instead
    int requests = 0;
    // The first request for the signature gets the stale one and the next gets the current one.
    // The run must fetch again rather than fail, which is why exactly two requests are expected.
    c.server.Get("/release/files.lst.bz2.sig", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(++requests == 1 ? stale : current, "text/plain");
    });
    c.Run();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(c.client.Read("Game.bin"), "new game");
    EXPECT_NE(c.client.Read("update.log").find("belongs to another manifest"), std::string::npos);
}

// A failed run tells the player why in one line, whatever failed; the
// first cause is the one told.
TEST(UpdateRun, AFailedRunTellsThePlayerWhy) {
    // Most cases end in the Russian error status. A file that is missing or cannot be installed
    // ends in "Update Failed" instead.
    const struct {
        const char* name;
        void (*spoil)(RunCase&);
        std::string told;
        const char* status = "Ошибка обновления";
    } cases[] = {
        {"unreachable server", [](RunCase& c) { c.url = "http://127.0.0.1:1/release"; },
         "The file list could not be downloaded ("},
        {"no update address", [](RunCase& c) { c.url = ""; }, "No update address: set UpdatesUrl in _settings.ini."},
        {"no release at the address", [](RunCase& c) { c.url = c.server.Url("/nothing"); },
         "The file list is missing on the update server (HTTP 404). Tell the game's service."},
        {"a manifest that does not unpack",
         [](RunCase& c) { c.release.folder.Write("files.lst.bz2", "<html>a portal's page</html>"); },
         "The file list from the update server is damaged."},
        {"a file missing on the server",
         [](RunCase& c) {
             c.release.normal = {{"a.pak", "a"}, {"b.pak", "b"}};
             c.release.Publish();
             fs::remove(c.release.folder / "a.pak.bz2");
         },
         "a.pak is missing on the update server (HTTP 404). Tell the game's service.", "Update Failed"},
        {"a damaged archive",
         [](RunCase& c) {
             c.release.normal = {{"b.pak", "b"}};
             c.release.Publish();
             c.release.folder.Write("b.pak.bz2", Bz2Compress("not b"));
         },
         "b.pak could not be installed: ", "Update Failed"},
    };
    for (const auto& k : cases) {
        RunCase c;
        c.release.Publish();
        k.spoil(c);
        c.Run();
        EXPECT_TRUE(c.Told().starts_with(k.told)) << k.name << ": " << c.Told();
        // end()[-2] is the status just before the final buttons line.
        EXPECT_EQ(c.Story().end()[-2], "status:" + std::string(k.status)) << k.name;
    }

    // A run that did all it had to tells nothing.
    RunCase c;
    c.release.Publish();
    c.Run();
    EXPECT_EQ(c.Told(), "");
}

namespace {

// The release's URLs that the run fetched, from its log, without the base.
Strings Fetched(const RunCase& c) {
    // Finds each "fetched <url>/" in update.log and keeps the path after it, up to the next ':',
    // which ends the path on that line. The paths are sorted, so the comparison does not depend on
    // the order of downloads.
    Strings fetched;
    const std::string log = c.client.Read("update.log");
    const std::string mark = "fetched " + c.url + "/";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        fetched.push_back(log.substr(from, log.find(':', from) - from));
    }
    std::ranges::sort(fetched);
    return fetched;
}

Strings Sorted(Strings strings) {
    std::ranges::sort(strings);
    return strings;
}

// The path of a content's zstd copy, named by its strong digest.
std::string Copy(const std::string& content) {
    return CopyObjectPath(StrongDigestOf(content));
}

// The path of the patch from base to target, named by both strong digests.
std::string Patch(const std::string& base, const std::string& target) {
    return PatchObjectPath(StrongDigestOf(base), StrongDigestOf(target));
}

}  // namespace

namespace {

// The free space the runs of a test are told of.
std::atomic<int64_t> freeSpace = 0;

// The bytes the log says an update needs, from its line "needs N … has FREE"
// (in either language); -1 when no line says so.
int64_t LoggedNeed(const std::string& log, const std::string& free) {
    for (const std::string word : {"needs ", "нужно "}) {
        for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) {
            const size_t digits = at + word.size();
            const size_t end = log.find_first_not_of("0123456789", digits);
            if (end == digits || end == std::string::npos) continue;
            const std::string rest = log.substr(end, log.find('\n', end) - end);
            const bool has = rest.find(" has " + free) != std::string::npos ||
                             rest.find(" свободно " + free) != std::string::npos;
            if (has) return std::stoll(log.substr(digits, end - digits));
        }
    }
    return -1;
}

}  // namespace

// A queue that cannot fit on the disk fails before its first download, says
// how much is missing, and leaves the files and the revision as they were;
// a disk with just the room it asks for takes the update.
TEST(UpdateRun, AnUpdateThatCannotFitIsRefusedBeforeItsFirstByte) {
    const std::string game(1'000'000, 'n');
    // The update brings a 1,000,000-byte Game.bin and a small new file onto a disk that has
    // 1,500,000 bytes free.
    const auto run = [&](RunCase& c, int64_t space) {
        c.release.rev = 5;
        c.release.critical = {{"Game.bin", game}, {"Data/new.pak", "new"}};
        c.release.Publish();
        c.client.Write("Game.bin", "old");
        freeSpace = space;
        c.tune = [](GFilesThread& w) { w.FreeSpace = [](const std::string&) { return freeSpace.load(); }; };
        c.Run();
    };
    const struct {
        TLanguage language;
        const char* told;
        const char* megabytes;
    } languages[] = {
        {TLanguage::English,
         "Not enough free space on the game's disk: the update needs %1 more. Free that much, then try again.", " MB"},
        {TLanguage::Russian,
         "На диске с игрой не хватает места: обновлению нужно ещё %1. Освободите столько места и повторите.",
         " МБ"},
    };
    int64_t needed = 0;
    for (const auto& l : languages) {
        // The language is put back to English right after the run, so a failed check below does
        // not leave Russian set for later tests.
        SetUiLanguage(l.language);
        RunCase c;
        run(c, 1'500'000);
        SetUiLanguage(TLanguage::English);
        EXPECT_EQ(c.h.view.status, "Ошибка обновления");
        EXPECT_EQ(c.client.Read("Game.bin"), "old");
        EXPECT_FALSE(fs::exists(c.client / "Data"));
        // Only the manifest was fetched, so the space check ran before the first file.
        EXPECT_EQ(Fetched(c), Strings{"files.lst.bz2"}) << "no file was downloaded";
        for (const std::string& line : c.Story()) EXPECT_NE(line.rfind("revision:", 0), 0u) << line;
        // The log tells the bytes; the player, the megabytes missing, rounded up.
        const std::string log = c.client.Read("update.log");
        needed = LoggedNeed(log, "1500000");
        ASSERT_GT(needed, 0) << log;
        // The logged need exceeds the game's size alone, so it counts more than the raw file
        // bytes.
        EXPECT_GT(needed, static_cast<int64_t>(game.size())) << log;
        char missing[32];
        // The missing bytes are rounded up to tenths of 1,000,000 bytes. For example, a need of
        // 2,000,001 with 1,500,000 free leaves 500,001 missing, and (500,001 + 99,999) / 100,000 =
        // 6 tenths, shown as "0.6".
        const int64_t tenths = (needed - 1'500'000 + 99'999) / 100'000;
        std::snprintf(missing, sizeof missing, "%.1f", static_cast<double>(tenths) / 10);
        std::string told = l.told;
        told.replace(told.find("%1"), 2, missing + std::string(l.megabytes));
        EXPECT_EQ(c.Told(), told);
    }

    RunCase fits;
    // Exactly the logged need is enough room, so the check accepts free space equal to the need.
    run(fits, needed);
    EXPECT_EQ(fits.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(fits.client.Read("Game.bin"), game);
}

// A file of 2 GiB and more is queued at its whole size: the run asks the
// disk for that room before its first byte, where a size read in 32 bits
// would end the run or count the file short.
TEST(UpdateRun, AFileOf2GiBAndMoreIsQueuedAtItsWholeSize) {
    // big is 3 GiB plus 5 bytes, beyond what a signed 32-bit size can hold, and the disk has only
    // 2 GiB free.
    const int64_t big = (int64_t(3) << 30) + 5, space = int64_t(2) << 30;
    RunCase c;
    c.release.rev = 2;
    c.release.normal = {{"small.pak", "small"}};
    // Big.pak is listed by a manifest line only, with no archive behind it. The run must refuse
    // before it fetches anything, so the missing archive is never asked for.
    c.release.normalLines = "Big.pak|" + Md5Of("big") + "|" + std::to_string(big) + "\r\n";
    c.release.Publish();
    freeSpace = space;
    c.tune = [](GFilesThread& w) { w.FreeSpace = [](const std::string&) { return freeSpace.load(); }; };
    c.Run();
    EXPECT_EQ(c.h.view.status, "Ошибка обновления");
    EXPECT_EQ(Fetched(c), Strings{"files.lst.bz2"}) << "no file was downloaded";
    const std::string log = c.client.Read("update.log");
    EXPECT_GT(LoggedNeed(log, std::to_string(space)), big) << log;
}

// The launcher's own file comes before the others are checked: the disk
// must have room for it before its first byte, its bytes are the totals
// while it comes, and the walk after it counts them among its own.
TEST(FastDelivery, TheLaunchersOwnFileCountsInTheTotalsAndInTheFreeSpaceCheck) {
    // The new launcher is the old one plus "v2", so the release's patch from the old launcher is
    // small.
    const std::string oldLauncher = Noise(300000, 3), newLauncher = oldLauncher + "v2";
    const std::string pak(50000, 'n');
    const auto run = [&](RunCase& c, int64_t space) {
        c.release.fast = true;
        c.release.self = {{"Launcher", newLauncher}};
        c.release.patchesFrom["Launcher"] = {oldLauncher};
        c.release.critical = {{"New.pak", pak}};
        c.release.Publish();
        c.selfInPlace = true;
        c.client.Write("Launcher", oldLauncher);
        freeSpace = space;
        c.tune = [](GFilesThread& w) { w.FreeSpace = [](const std::string&) { return freeSpace.load(); }; };
        c.Run();
    };
    {
        RunCase c;
        // 1 TiB free, far more than the run needs.
        run(c, int64_t(1) << 40);
        ASSERT_EQ(c.h.view.status, "Все файлы были обновлены");
        EXPECT_EQ(c.client.Read("Launcher"), newLauncher);
        // self is the size of the launcher's patch on the server, and wire adds the size of the
        // zstd copy of New.pak.
        const int64_t self = static_cast<int64_t>(c.release.folder.Read(Patch(oldLauncher, newLauncher)).size());
        const int64_t wire = self + static_cast<int64_t>(c.release.folder.Read(Copy(pak)).size());
        std::vector<TRunProgressReport> downloads;
        for (const TRunProgressReport& report : c.h.view.reports)
            if (report.phase == TRunPhase::Downloading) downloads.push_back(report);
        ASSERT_FALSE(downloads.empty());
        // The first download report is the launcher's, and it counts only the launcher's own
        // patch. The last report counts both files and both sources.
        EXPECT_EQ(downloads.front().file, "Launcher");
        EXPECT_EQ(downloads.front().bytesQueued, self);
        for (const TRunProgressReport& report : downloads) EXPECT_LE(report.bytesDone, report.bytesQueued);
        EXPECT_EQ(downloads.back().filesDone, 2);
        EXPECT_EQ(downloads.back().filesQueued, 2);
        EXPECT_EQ(downloads.back().bytesQueued, wire);
        EXPECT_EQ(downloads.back().bytesDone, wire);
    }
    {
        RunCase c;
        // With 1 MiB free, the launcher is refused before its first byte and nothing else happens.
        run(c, 1 << 20);
        EXPECT_EQ(c.client.Read("Launcher"), oldLauncher);
        EXPECT_FALSE(fs::exists(c.client / "New.pak"));
        EXPECT_EQ(Fetched(c), Strings{"files.lst.bz2"}) << "nothing was downloaded";
        const std::string log = c.client.Read("update.log");
        // The logged need is larger than the whole new launcher, not just its small patch.
        EXPECT_GT(LoggedNeed(log, std::to_string(1 << 20)), static_cast<int64_t>(newLauncher.size())) << log;
    }
}

TEST(FastDelivery, AFileComesFromAPatchOfItselfElseItsCopyAndTheArchivesAreLeftAlone) {
    // Two bases are listed, and only the second matches the client's file. The run must fetch the
    // patch from that base, take the new file from its copy, and never fetch a .bz2 archive.
    const std::string oldGame(40000, 'g'), newGame = oldGame + "and a little more";
    RunCase c;
    c.release.fast = true;
    c.release.critical = {{"Game.bin", newGame}, {"New.pak", "fresh"}};
    c.release.patchesFrom["Game.bin"] = {"some other earlier content", oldGame};
    c.release.Publish();
    c.client.Write("Game.bin", oldGame);
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), newGame);
    EXPECT_EQ(c.client.Read("New.pak"), "fresh");
    EXPECT_EQ(Fetched(c), Sorted({"files.lst.bz2", Copy("fresh"), Patch(oldGame, newGame)}));
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("Game.bin|" + Md5Of(newGame) + "|" + std::to_string(newGame.size()) + " from its patch"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("New.pak|" + Md5Of("fresh") + "|5 from its zstd copy"), std::string::npos) << log;
    EXPECT_FALSE(c.ScratchLeft());
}

// A patched file counts its patch and a copied one its copy: the totals,
// and with them the time left, are the bytes that cross the wire.
TEST(FastDelivery, TheProgressCountsTheBytesOfTheSourcesOnTheWire) {
    // The patched file and the copied file are each counted at their wire size, which is asserted
    // below 10000 bytes, far under the 400000-byte file.
    const std::string oldGame(400000, 'g'), newGame = oldGame + "and a little more";
    RunCase c;
    c.release.fast = true;
    c.release.critical = {{"Game.bin", newGame}, {"New.pak", std::string(50000, 'n')}};
    c.release.patchesFrom["Game.bin"] = {oldGame};
    c.release.Publish();
    c.client.Write("Game.bin", oldGame);
    c.Run();
    ASSERT_EQ(c.h.view.status, "Все файлы были обновлены");
    const int64_t wire = static_cast<int64_t>(c.release.folder.Read(Patch(oldGame, newGame)).size() +
                                              c.release.folder.Read(Copy(std::string(50000, 'n'))).size());
    ASSERT_LT(wire, 10000) << "the sources are far smaller than the files";
    std::vector<TRunProgressReport> downloads;
    for (const TRunProgressReport& report : c.h.view.reports)
        if (report.phase == TRunPhase::Downloading) downloads.push_back(report);
    ASSERT_FALSE(downloads.empty());
    for (const TRunProgressReport& report : downloads) {
        // Every report carries the same queued total, so the total is known before the first
        // download.
        EXPECT_EQ(report.bytesQueued, wire);
        EXPECT_LE(report.bytesDone, wire);
    }
    EXPECT_EQ(downloads.back().bytesDone, wire);
}

// Walks the fallback order. A damaged patch gives way to the copy. With no local file, no patch is
// tried, and a missing or wrong copy gives way to the archive. A broken patch and a broken copy
// together end at the archive. A local file that no listed patch starts from skips the patch. No
// case logs "failed:".
TEST(FastDelivery, EachFailingSourceHandsTheFileToTheNextAndTheLogSaysWhich) {
    const std::string base(30000, 'b'), target = base + "new ending";
    const struct {
        const char* what;
        std::string local;
        std::function<void(ReleaseFixture&)> harm;
        Strings fetched;
        const char* servedBy;
    } cases[] = {
        {"a damaged patch", base,
         [&](ReleaseFixture& r) {
             std::string patch = r.folder.Read(Patch(base, target));
             // Flips one bit in the middle byte of the patch.
             patch[patch.size() / 2] ^= 0x40;
             r.folder.Write(Patch(base, target), patch);
         },
         {"files.lst.bz2", Copy(target), Patch(base, target)}, "zstd copy"},
        {"a copy missing", "", [&](ReleaseFixture& r) { fs::remove(r.folder / Copy(target)); },
         {"Game.bin.bz2", "files.lst.bz2", Copy(target)}, "archive"},
        {"a copy of other content", "",
         [&](ReleaseFixture& r) {
             MemoryStream other("other content"), packed;
             CompressZstd(other, packed, 1);
             r.folder.Write(Copy(target), packed.Data());
         },
         {"Game.bin.bz2", "files.lst.bz2", Copy(target)}, "archive"},
        {"a patch and a copy both broken", base,
         [&](ReleaseFixture& r) {
             r.folder.Write(Patch(base, target), "not a patch");
             r.folder.Write(Copy(target), "not a copy");
         },
         {"Game.bin.bz2", "files.lst.bz2", Copy(target), Patch(base, target)}, "archive"},
        {"a local file that is no patch's base", "neither the base nor the release", [](ReleaseFixture&) {},
         {"files.lst.bz2", Copy(target)}, "zstd copy"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.fast = true;
        c.release.critical = {{"Game.bin", target}};
        c.release.patchesFrom["Game.bin"] = {base};
        c.release.Publish();
        k.harm(c.release);
        if (!k.local.empty()) c.client.Write("Game.bin", k.local);
        c.Run();
        EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
        EXPECT_EQ(c.client.Read("Game.bin"), target);
        EXPECT_EQ(Fetched(c), Sorted(k.fetched));
        const std::string log = c.client.Read("update.log");
        EXPECT_NE(log.find(std::string("from its ") + k.servedBy), std::string::npos) << log;
        EXPECT_EQ(log.find("failed:"), std::string::npos) << log;
        EXPECT_FALSE(c.ScratchLeft());
    }
}

// The copy fails in three ways: it is longer than listed, the connection closes with no answer on
// every try, or it redirects to itself. Each time the file must come from its archive, and the
// file after it must still be installed.
TEST(FastDelivery, ASourceThatCannotBeFetchedHandsTheFileToTheNextOne) {
    const std::string target = Noise(30000, 3);
    const struct {
        const char* what;
        std::function<void(RunCase&)> harm;
    } cases[] = {
        {"the copy larger than listed",
         [&](RunCase& c) {
             // Appends 5000 bytes of noise to the copy, so it is longer than its listed size.
             c.release.folder.Write(Copy(target), c.release.folder.Read(Copy(target)) + Noise(5000, 4));
         }},
        {"the connection closed without an answer on every try",
         [&](RunCase& c) {
             fs::remove(c.release.folder / Copy(target));
             c.server.CutOff("/release/" + Copy(target), "", 1000);
         }},
        {"the copy redirects to itself",
         [&](RunCase& c) {
             fs::remove(c.release.folder / Copy(target));
             c.server.Redirect("/release/" + Copy(target), c.url + "/" + Copy(target));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.fast = true;
        c.release.critical = {{"Game.bin", target}};
        c.release.normal = {{"Data/next.pak", "after it"}};
        c.release.Publish();
        k.harm(c);
        c.Run();
        EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
        EXPECT_TRUE(c.client.Read("Game.bin") == target);
        EXPECT_EQ(c.client.Read("Data/next.pak"), "after it");
        const std::string log = c.client.Read("update.log");
        EXPECT_NE(log.find("the zstd copy of Game.bin did not serve"), std::string::npos) << log;
        EXPECT_NE(log.find("Game.bin|" + Md5Of(target) + "|30000 from its archive"), std::string::npos) << log;
        EXPECT_FALSE(c.ScratchLeft());
    }
}

TEST(FastDelivery, APatchListedHugeIsReadOnlyAsFarAsTheFileCanNeed) {
    const std::string base = Noise(200000, 5), target = base + "a new end";
    RunCase c;
    c.release.fast = true;
    c.release.critical = {{"Game.bin", target}};
    c.release.patchesFrom["Game.bin"] = {base};
    // The manifest is edited so that the patch's listed size after the base's strong digest
    // becomes 999999999999, then it is packed again.
    std::string manifest = c.release.Publish();
    const std::string patch = Patch(base, target);
    const std::string listed = "|" + std::to_string(c.release.folder.Read(patch).size()) + "\r\n";
    const size_t line = manifest.find(StrongDigestOf(base) + listed);
    ASSERT_NE(line, std::string::npos);
    manifest.replace(line + StrongDigestOf(base).size(), listed.size(), "|999999999999\r\n");
    c.release.folder.Write("files.lst.bz2", Bz2Compress(manifest));
    // Junk far past anything a patch of the file could be.
    c.release.folder.Write(patch, Noise(2000000, 6));
    c.client.Write("Game.bin", base);
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_TRUE(c.client.Read("Game.bin") == target);
    const std::string log = c.client.Read("update.log");
    // Refused at the bound, never taken in whole nor handed to the patch.
    EXPECT_NE(log.find("sends more than " + std::to_string(ZstdMaxCompressedSize(int64_t(target.size()))) + " bytes"),
              std::string::npos)
        << log;
    // The bound is under twice the file's size, so the 2,000,000 junk bytes, about ten times the
    // file, pass it well before their end.
    EXPECT_LT(ZstdMaxCompressedSize(int64_t(target.size())), int64_t(target.size()) * 2);
    EXPECT_NE(log.find("from its zstd copy"), std::string::npos) << log;
    // Nor does the size listed reach the figures shown.
    for (const TRunProgressReport& report : c.h.view.reports)
        EXPECT_LE(report.bytesQueued, ZstdMaxCompressedSize(int64_t(target.size())));
}

TEST(FastDelivery, APatchInFramesMakesTheFileAndADamagedOrMissingFrameHandsItToTheCopy) {
    std::string base;
    // The base is built from short records until it reaches 40000 bytes.
    for (int i = 0; base.size() < 40000; ++i) base += "record " + std::to_string(i * 7919 % 1000) + ";";
    std::string target = base;
    // The target differs from the base by a replaced run, an insertion and a deletion, so its
    // frames differ from the base in different places.
    target.replace(3000, 64, Noise(64, 1));
    target.insert(21000, "an insertion in the middle");
    target.erase(30000, 500);
    constexpr size_t kFrame = 10000;
    // These are the sizes of the first two frame patches. The harms below use them as offsets,
    // assuming the published patch places its frames end to end as these calls make them.
    const size_t first = MakeZstdPatch(base, target.substr(0, kFrame), 3).size();
    const size_t second = MakeZstdPatch(base, target.substr(kFrame, kFrame), 3).size();
    const struct {
        const char* what;
        std::function<void(std::string&)> harm;
        const char* servedBy;
    } cases[] = {
        {"frames whole", [](std::string&) {}, "patch"},
        {"a frame damaged", [&](std::string& patch) { patch[first + second / 2] ^= 0x10; }, "zstd copy"},
        {"a frame missing", [&](std::string& patch) { patch.erase(first, second); }, "zstd copy"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.fast = true;
        c.release.critical = {{"Game.bin", target}};
        c.release.patchesFrom["Game.bin"] = {base};
        c.release.frameBytes = kFrame;
        const std::string manifest = c.release.Publish();
        // The [patches] block is empty, so the file is listed only in frames.
        ASSERT_EQ(manifest.find("[patches]\r\n[/patches]"), manifest.find("[patches]")) << "listed in frames only";
        std::string patch = c.release.folder.Read(Patch(base, target));
        k.harm(patch);
        c.release.folder.Write(Patch(base, target), patch);
        c.client.Write("Game.bin", base);
        c.Run();
        EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
        EXPECT_TRUE(c.client.Read("Game.bin") == target);
        const std::string log = c.client.Read("update.log");
        EXPECT_NE(log.find(std::string("from its ") + k.servedBy), std::string::npos) << log;
        EXPECT_FALSE(c.ScratchLeft());
    }
}

// The manifest's MD5 stays correct, but its strong digest names other content. The real copy is
// served under that other digest's path, so the download succeeds. The install must still be
// refused, and the old file must stay.
TEST(FastDelivery, AFileWhoseStrongDigestIsNotTheReleasesIsNotInstalledWhateverItsMd5) {
    RunCase c;
    c.release.fast = true;
    c.release.critical = {{"Game.bin", "the content"}};
    const std::string manifest = c.release.Publish();
    // The file sections' MD5 holds; the strong digest listed is another's,
    // as a collision that matches MD5 alone would be.
    std::string forged = manifest;
    const std::string real = StrongDigestOf("the content"), other = StrongDigestOf("another");
    // Only the first occurrence of the real digest is replaced.
    forged.replace(forged.find(real), real.size(), other);
    c.release.folder.Write(CopyObjectPath(other), c.release.folder.Read(Copy("the content")));
    c.release.folder.Write("files.lst.bz2", Bz2Compress(forged));
    c.client.Write("Game.bin", "before");
    c.Run();
    EXPECT_EQ(c.h.view.status, "Update Failed");
    EXPECT_EQ(c.client.Read("Game.bin"), "before");
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("strong digest " + real + ", the release says " + other), std::string::npos) << log;
}

TEST(FastDelivery, ALauncherThatReadsOnlyTheArchivesInstallsTheSameReleaseByteForByte) {
    const std::string oldGame(20000, 'o'), newGame = oldGame + "!";
    RunCase c;
    c.release.fast = true;
    c.release.critical = {{"Game.bin", newGame}};
    c.release.normal = {{"Data/a.pak", "a"}};
    c.release.patchesFrom["Game.bin"] = {oldGame};
    c.release.Publish();
    c.client.Write("Game.bin", oldGame);
    // ArchivesOnly makes the run fetch only the manifest and the .bz2 archives, even though the
    // release offers patches and copies.
    c.tune = [](GFilesThread& w) { w.ArchivesOnly = true; };
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Game.bin"), newGame);
    EXPECT_EQ(c.client.Read("Data/a.pak"), "a");
    EXPECT_EQ(Fetched(c), (Strings{"Data/a.pak.bz2", "Game.bin.bz2", "files.lst.bz2"}));
}

namespace {

// How many times text is in the run's log.
size_t Count(const std::string& log, const std::string& text) {
    size_t count = 0;
    // The search resumes one byte after each match, so overlapping matches are counted too.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// A server whose answers a test writes: the file list as served, and
// whatever else it is given.
struct Server {
    TestHttpServer http;
    std::string base = http.Url("/s/");
    void Serves(const std::string& path, const std::string& content) {
        http.Serve("/s/" + path, std::make_shared<ServedFile>(content));
    }
};

}  // namespace

// Six files served four ways. The origin answers 500 to all but its list, one mirror stalls, one
// never answers, and one serves everything. Each bad server is set aside exactly once, and all six
// objects come from the good one.
TEST(Mirrors, ServersThatFailOrStallAreSetAsideAndTheFilesComeFromTheOthers) {
    RunCase c;
    c.release.fast = true;
    for (int i = 0; i < 6; ++i) c.release.normal["f" + std::to_string(i) + ".pak"] = Noise(20000, i);
    c.release.Publish();
    const std::string list = c.release.folder.Read("files.lst.bz2");
    // The origin answers 500 for everything but its file list; one mirror
    // holds every file still; another serves them all.
    Server origin, stalls;
    origin.Serves("files.lst.bz2", list);
    origin.http.Respond("/s/.*", 500, "busy");
    stalls.Serves("files.lst.bz2", list);
    stalls.http.Stall("/s/.*", "", 1000);
    // One more takes requests and never answers, its file list included.
    Server silent;
    silent.http.Silent("/s/.*");
    TestHttpServer good;
    good.ServeFolder(c.release.folder.Path().string(), "/m");
    c.url = origin.base;
    c.tune = [&](GFilesThread& w) {
        w.Mirrors = {stalls.base, silent.base, good.Url("/m/")};
        // A lone server would be waited for long; with others, briefly.
        w.HttpTimeouts.lowSpeedTime = std::chrono::minutes(10);
        // With mirrors present, a stalled server is given up after one second instead of ten
        // minutes.
        w.HttpTimeouts.lowSpeedTimeWithMirrors = std::chrono::seconds(1);
    };
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    for (const auto& [path, content] : c.release.normal) EXPECT_TRUE(c.client.Read(path) == content) << path;
    const std::string log = c.client.Read("update.log");
    EXPECT_EQ(Count(log, "server set aside: " + origin.base + ": status 500"), 1u) << log;
    EXPECT_EQ(Count(log, "server set aside: " + stalls.base + ": "), 1u) << log;
    EXPECT_EQ(Count(log, "server set aside: " + silent.base + ": its file list cannot be had"), 1u) << log;
    // Every file came from the one that serves; the log names it.
    EXPECT_EQ(Count(log, "fetched " + good.Url("/m/objects/")), 6u) << log;
    EXPECT_EQ(log.find("failed:"), std::string::npos) << log;
}

TEST(Mirrors, TheFileListComesFromTheOriginElseTheNewestMirrorAndAStaleMirrorIsSetAside) {
    // An older release at revision 1, served by one mirror, while the origin publishes revision 2.
    ReleaseFixture older;
    older.rev = 1;
    older.normal = {{"a.pak", "old"}};
    older.Publish();
    RefusingPort down, down2;
    const std::string downBase = "http://127.0.0.1:" + std::to_string(down.Port()) + "/";
    const std::string down2Base = "http://127.0.0.1:" + std::to_string(down2.Port()) + "/";
    struct Case {
        const char* what;
        bool originUp;
        bool olderMirror;
        int32_t localRevision;
        const char* status;
        const char* logged;
    };
    // The cases are: origin up, with a mirror holding another release; origin down, with the
    // newest mirror supplying the list; and every server refusing connections.
    for (const Case k : {Case{"a mirror with another release", true, true, 0, "Все файлы были обновлены",
                              "its file list is not this release's"},
                         Case{"origin down: the newest mirror", false, true, 1, "Все файлы были обновлены",
                              "file list of revision 2 from mirror "},
                         Case{"every server down", false, false, 0, "Ошибка обновления", ""}}) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.rev = 2;
        c.release.normal = {{"a.pak", "new"}};
        c.release.Publish();
        c.localRevision = k.localRevision;
        TestHttpServer oldServer, newServer;
        oldServer.ServeFolder(older.folder.Path().string(), "/old");
        newServer.ServeFolder(c.release.folder.Path().string(), "/new");
        std::vector<std::string> mirrors;
        // The older mirror is listed first, so the choice of list must go by revision, not by
        // order.
        if (k.olderMirror) mirrors = {oldServer.Url("/old/"), newServer.Url("/new/")};
        else mirrors = {down2Base};
        if (!k.originUp) c.url = downBase;
        c.tune = [&](GFilesThread& w) { w.Mirrors = mirrors; };
        c.Run();
        EXPECT_EQ(c.h.view.status, k.status);
        const std::string log = c.client.Read("update.log");
        if (*k.logged) {
            EXPECT_NE(log.find(k.logged), std::string::npos) << log;
        }
        if (k.olderMirror) {
            EXPECT_EQ(c.client.Read("a.pak"), "new");
            // No file comes from the mirror whose list belongs to another release.
            EXPECT_EQ(log.find("fetched " + oldServer.Url("/old/a.pak")), std::string::npos) << log;
        } else {
            // The cause names every server tried.
            EXPECT_NE(c.Told().find(downBase), std::string::npos) << c.Told();
            EXPECT_NE(c.Told().find(down2Base), std::string::npos) << c.Told();
        }
    }
}

// The origin's file list decides the run: a mirror's is waited for only by
// a run with files to fetch, and a mirror that refuses the connection is set
// aside at its first answer, not asked again after a wait.
TEST(Mirrors, ADeadMirrorHoldsNoRunBack) {
    // Neither case must wait on the mirror. With every delay set to ten minutes, a wait or a
    // second try would run the file list's 20 seconds out.
    RefusingPort refusing;
    const std::string refusedBase = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
    Server silent;
    silent.http.Silent("/s/.*");
    const struct {
        const char* what;
        bool upToDate;
        std::string mirror;
        const char* status;
        std::string logged;
        // In the first case the run is up to date, so the silent mirror is never set aside. In the
        // second case the refusing mirror is set aside at once, with no "took longer" in the log.
        std::string notLogged;
    } cases[] = {
        {"an up-to-date run beside a mirror that never answers", true, silent.base, "The game is up to date", "",
         "server set aside: " + silent.base},
        {"files beside a mirror that refuses", false, refusedBase, "Все файлы были обновлены",
         "server set aside: " + refusedBase + ": its file list cannot be had (", "took longer"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.rev = 3;
        c.release.critical = {{"Game.bin", "the game"}};
        c.release.Publish();
        if (k.upToDate) {
            c.client.Write("Game.bin", "the game");
            c.localRevision = 3;
        }
        c.tune = [&](GFilesThread& w) {
            w.Mirrors = {k.mirror};
            // Were the mirror waited for, or asked again, the run would end
            // only when its file list's time ran out.
            w.Retry.firstDelay = std::chrono::minutes(10);
            w.Retry.maxDelay = std::chrono::minutes(10);
            w.HttpTimeouts.lowSpeedTime = std::chrono::minutes(10);
            w.HttpTimeouts.lowSpeedTimeWithMirrors = std::chrono::minutes(10);
            w.ManifestTime = std::chrono::seconds(20);
        };
        c.Run();
        EXPECT_EQ(c.h.view.status, k.status);
        EXPECT_EQ(c.client.Read("Game.bin"), "the game");
        const std::string log = c.client.Read("update.log");
        if (!k.logged.empty()) {
            EXPECT_NE(log.find(k.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(k.notLogged), std::string::npos) << log;
    }
}

TEST(Mirrors, AnObjectCutOffByOneServerGoesOnFromItsBytesOnAnother) {
    RunCase c;
    c.release.fast = true;
    const std::string content = Noise(400000, 7);
    c.release.critical = {{"Game.bin", content}};
    c.release.Publish();
    const std::string object = CopyObjectPath(StrongDigestOf(content));
    const std::string copy = c.release.folder.Read(object), list = c.release.folder.Read("files.lst.bz2");
    // The origin cuts the copy after 150000 bytes.
    constexpr size_t kCut = 150000;
    Server origin, mirror;
    origin.Serves("files.lst.bz2", list);
    auto first = std::make_shared<ServedFile>(copy), second = std::make_shared<ServedFile>(copy);
    first->Push(ServedFile::Fault::Cut(kCut));
    origin.http.Serve("/s/" + object, first);
    mirror.Serves("files.lst.bz2", list);
    mirror.http.Serve("/s/" + object, second);
    c.url = origin.base;
    // The mirror is asked only once the origin has failed.
    c.tune = [&](GFilesThread& w) {
        w.Mirrors = {mirror.base};
        // One transfer at a time, so the mirror is asked only after the origin's cut.
        w.MaxTransfers = 1;
    };
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_TRUE(c.client.Read("Game.bin") == content);
    ASSERT_EQ(second->Requests().size(), 1u);
    // The mirror's single request asks for the rest of the file, from byte 150000 on.
    EXPECT_EQ(second->Requests()[0].range, "bytes=" + std::to_string(kCut) + "-");
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("continued from " + std::to_string(kCut) + " bytes"), std::string::npos) << log;
}

TEST(Mirrors, TheReleasesOwnMirrorListServesItsFiles) {
    RunCase c;
    TestHttpServer mirror;
    mirror.ServeFolder(c.release.folder.Path().string(), "/m");
    c.release.normal = {{"a.pak", "a"}, {"b.pak", "b"}};
    // The mirror is named only in the release's own [mirrors] block.
    c.release.extra = "[mirrors]\r\n" + mirror.Url("/m/") + "\r\n[/mirrors]\r\n";
    c.release.Publish();
    // The origin has the file list and nothing else.
    Server origin;
    origin.Serves("files.lst.bz2", c.release.folder.Read("files.lst.bz2"));
    c.url = origin.base;
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("a.pak"), "a");
    EXPECT_EQ(c.client.Read("b.pak"), "b");
    const std::string log = c.client.Read("update.log");
    // Both files came from that mirror.
    EXPECT_EQ(Count(log, "fetched " + mirror.Url("/m/")), 2u) << log;
}

// The mirror serves the right list but spoils every other answer. Every file must still install,
// and the mirror's address must appear in the log as one of the places tried.
TEST(Mirrors, AServerWhoseBytesDoNotMakeTheFileIsSetAsideForItAndTheFileComesFromAnother) {
    const struct {
        const char* what;
        bool fast;
        // What the mirror does with every request but its file list.
        std::function<void(Server&)> spoil;
    } cases[] = {
        {"damaged objects and archives, answered 200", true,
         [](Server& m) { m.http.Respond("/s/.*", 200, "damaged bytes", "application/octet-stream"); }},
        {"damaged archives of a release without objects", false,
         [](Server& m) { m.http.Respond("/s/.*", 200, "damaged bytes", "application/octet-stream"); }},
        {"a redirection to itself for every file", true,
         [](Server& m) { m.http.Redirect("/s/(.*)", m.base + "loop"); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RunCase c;
        c.release.fast = k.fast;
        for (int i = 0; i < 6; ++i) c.release.normal["f" + std::to_string(i) + ".pak"] = Noise(20000, i);
        c.release.Publish();
        Server mirror;
        mirror.Serves("files.lst.bz2", c.release.folder.Read("files.lst.bz2"));
        k.spoil(mirror);
        c.tune = [&](GFilesThread& w) { w.Mirrors = {mirror.base}; };
        c.Run();
        EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
        for (const auto& [path, content] : c.release.normal) EXPECT_TRUE(c.client.Read(path) == content) << path;
        const std::string log = c.client.Read("update.log");
        // The tries spread over both servers from the start: the mirror had its share.
        EXPECT_NE(log.find(mirror.base), std::string::npos) << log;
        EXPECT_EQ(log.find("failed: cannot install"), std::string::npos) << log;
        // 7 is the manifest plus the six files, all of which came from the origin in the end.
        EXPECT_EQ(Count(log, "fetched " + c.url + "/"), 7u) << log;
    }
}

TEST(Mirrors, TheLaunchersOwnFileComesFromAMirrorWhenTheOriginIsDown) {
    RunCase c;
    c.release.fast = true;
    c.release.self = {{"Launcher", "new launcher"}};
    c.release.patchesFrom["Launcher"] = {"old launcher"};
    c.release.normal = {{"a.pak", "a"}};
    c.release.Publish();
    c.selfInPlace = true;
    c.client.Write("Launcher", "old launcher");
    RefusingPort down;
    // The origin's address is a port that refuses connections, so both the list and the launcher's
    // patch must come from the mirror.
    c.url = "http://127.0.0.1:" + std::to_string(down.Port()) + "/";
    TestHttpServer mirror;
    mirror.ServeFolder(c.release.folder.Path().string(), "/m");
    c.tune = [&](GFilesThread& w) { w.Mirrors = {mirror.Url("/m/")}; };
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("Launcher"), "new launcher");
    EXPECT_EQ(c.client.Read("a.pak"), "a");
    const std::string log = c.client.Read("update.log");
    // Its patch, as for any file the release lists one for.
    EXPECT_NE(log.find("fetched " + mirror.Url("/m/") + Patch("old launcher", "new launcher")), std::string::npos)
        << log;
    // The log names the new launcher as installed.
    EXPECT_NE(log.find("installed the new launcher Launcher"), std::string::npos) << log;
}

TEST(Mirrors, TheMirrorsOfTheLastReleaseServeARunThatFindsTheOriginDownFromItsStart) {
    RunCase c;
    TempDir mirrorFolder;
    // A folder the copy makes: mingw's library refuses to copy into one that exists.
    const fs::path mirrorRelease = mirrorFolder.Path() / "release";
    TestHttpServer mirror;
    c.release.normal = {{"a.pak", "a"}};
    c.release.extra = "[mirrors]\r\n" + mirror.Url("/m/") + "\r\n[/mirrors]\r\n";
    c.release.Publish();
    // The mirror's copy is taken before the first run, so it still has files.lst.bz2 after the
    // origin loses its own.
    fs::copy(c.release.folder.Path(), mirrorRelease, fs::copy_options::recursive);
    mirror.ServeFolder(mirrorRelease.string(), "/m");
    c.Run();
    ASSERT_EQ(c.h.view.status, "Все файлы были обновлены");
    // The origin loses its file list; the player loses a file.
    fs::remove(c.release.folder / "files.lst.bz2");
    fs::remove(c.client / "a.pak");
    // The second run finds the origin without a list from its start. It must use the mirrors it
    // learned from the last release's manifest to bring back the lost file.
    c.Run();
    EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
    EXPECT_EQ(c.client.Read("a.pak"), "a");
    const std::string log = c.client.Read("update.log");
    EXPECT_NE(log.find("file list of revision 1 from mirror " + mirror.Url("/m/")), std::string::npos) << log;
}
