// The launcher's own names in the client folder, whatever stands under them:
// nothing outside the folder is written, read into it or deleted, and a run
// either completes or says why it cannot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/OwnFile.h"
#include "support/Checks.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

// Content of the one critical file the release publishes. A completed run leaves it as Game.bin in
// the client folder.
const std::string kGame = "the game";
// Larger than twice what the log keeps, so a log trim would read it.
const std::string kOutsideBig(300 * 1024, 'O');

// Every shape is placed under every own name in turn. What WrongKind puts there depends on whether
// the name is a folder's.
enum class Shape { LinkToFolder, LinkToBigFile, DanglingLink, Fifo, WrongKind };

// Labels the SCOPED_TRACE so that a failure names both the own name and the shape.
const char* Name(Shape shape) {
    switch (shape) {
        case Shape::LinkToFolder: return "link to an outside folder";
        case Shape::LinkToBigFile: return "link to a large outside file";
        case Shape::DanglingLink: return "dangling link";
        case Shape::Fifo: return "FIFO";
        case Shape::WrongKind: return "the wrong kind (file for folder, folder for file)";
    }
    return "";
}

// Every file below root with its content, links not followed.
std::vector<std::pair<std::string, std::string>> Snapshot(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Uses symlink_status, so a link is not a regular file and is skipped, and no target is
        // read into a snapshot.
        if (!fs::is_regular_file(entry.symlink_status())) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(fs::relative(entry.path(), root).string(),
                           std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // Sorted by path, so two snapshots compare equal regardless of the order of iteration.
    std::sort(files.begin(), files.end());
    return files;
}

// Each combination gets its own fresh setup: a server publishing the release, an empty client
// folder, an outside folder holding keep.txt and big.bin, and the harness the worker reports to.
struct OwnNameCase {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir client;
    TempDir outside;
    WorkerHarness h;

    OwnNameCase() {
        server.ServeFolder(release.folder.Path().string(), "/release");
        release.critical = {{"Game.bin", kGame}};
        release.Publish();
        outside.Write("keep.txt", "outside");
        outside.Write("big.bin", kOutsideBig);
        // Notes are collected so that NotesSay can find the stated cause of a refusal.
        h.view.wantsNotes = true;
    }

    // Puts shape under the client's name rel, a folder's name when folder is set.
    void Place(const std::string& rel, bool folder, Shape shape) const {
        const fs::path at = client.Path() / rel;
        // Parents are made first, so a nested name such as the partial file can be placed before
        // any run has made its folders.
        fs::create_directories(at.parent_path());
        switch (shape) {
            case Shape::LinkToFolder: fs::create_directory_symlink(outside.Path(), at); break;
            case Shape::LinkToBigFile: fs::create_symlink(outside.Path() / "big.bin", at); break;
            // The target does not exist. Anything made through this link would appear outside as
            // made-through-a-link, and the snapshot comparison would catch it.
            case Shape::DanglingLink: fs::create_symlink(outside.Path() / "made-through-a-link", at); break;
            // A failed ASSERT ends only this method, which is why the callers wrap Place in
            // ASSERT_NO_FATAL_FAILURE.
            case Shape::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
            case Shape::WrongKind:
                // A plain file stands in for a folder's name, and a folder holding a file stands
                // in for a file's name.
                if (folder) client.Write(rel, "a file");
                else client.Write(rel + "/inside.txt", "a folder");
                break;
        }
    }

    void Run() {
        // The run happens inside the client folder, so the relative own names resolve there.
        const CurrentDir inClient(client.Path());
        auto worker = std::make_unique<GFilesThread>(h.loop, h.view);
        worker->UpdatesUrl = server.Url("/release");
        worker->HostsDir = client / "no-hosts-here/";
        worker->HttpTimeouts.connect = std::chrono::seconds(5);
        // A one-millisecond first retry delay keeps cases that fail from waiting.
        worker->Retry.firstDelay = std::chrono::milliseconds(1);
        EXPECT_FALSE(h.RunToEnd(std::move(worker))) << "nothing escapes a run";
    }

    bool NotesSay(const std::string& text) const {
        return std::any_of(h.view.notes.begin(), h.view.notes.end(),
                           [&](const std::string& note) { return note.find(text) != std::string::npos; });
    }
};

}  // namespace

TEST(OwnFiles, NoShapeUnderAnOwnNameReachesOutsideTheClientFolder) {
    // The partial download of Game.bin is named by the lowercase MD5 of its content, with .bz2
    // added, under the staging partial folder.
    const std::string partialFile =
        ".quarnel-staging/partial/" + [] {
            std::string md5 = Md5Of(kGame);
            std::transform(md5.begin(), md5.end(), md5.begin(), [](char c) { return std::tolower(c); });
            return md5;
        }() + ".bz2";
    const struct {
        std::string rel;
        bool folder;
    } names[] = {
        {".quarnel-staging", true},
        {".quarnel-staging/partial", true},
        {partialFile, false},
        {"update.log", false},
        {"update.lock", false},
    };
    for (const auto& name : names) {
        for (const Shape shape :
             {Shape::LinkToFolder, Shape::LinkToBigFile, Shape::DanglingLink, Shape::Fifo, Shape::WrongKind}) {
            SCOPED_TRACE(name.rel + " as " + Name(shape));
            OwnNameCase c;
            // A download kept from an earlier run keeps the partial folder
            // through the run's clean-up, so the expected one is looked for there.
            if (name.rel == partialFile) c.client.Write(".quarnel-staging/partial/other.bz2", "kept");
            ASSERT_NO_FATAL_FAILURE(c.Place(name.rel, name.folder, shape));
            const auto before = Snapshot(c.outside.Path());
            c.Run();

            // Any write, deletion or file made through a link changes the outside snapshot.
            EXPECT_TRUE(Snapshot(c.outside.Path()) == before) << "nothing outside written or deleted";
            for (const auto& [file, content] : Snapshot(c.client.Path()))
                EXPECT_EQ(content.find("outside"), std::string::npos) << file;
            if (fs::is_regular_file(fs::symlink_status(c.client / "update.log"))) {
                // A log that grew as large as big.bin would show that a trim followed a link to
                // it.
                EXPECT_LT(fs::file_size(c.client / "update.log"), kOutsideBig.size()) << "no outside file read in";
            }

            // Only a FIFO refuses the run, and only under a name other than update.log. A FIFO log
            // is refused while the run still completes, as the next test shows.
            const bool refused = shape == Shape::Fifo && name.rel != "update.log";
            if (!refused) {
                // For every other shape, the run deals with what stood in the way and installs
                // Game.bin.
                EXPECT_EQ(c.h.view.status, "Все файлы были обновлены");
                EXPECT_TRUE(fs::exists(c.client / "Game.bin") && c.client.Read("Game.bin") == kGame);
                continue;
            }
            EXPECT_FALSE(fs::exists(c.client / "Game.bin"));
            EXPECT_EQ(c.h.view.status, "Ошибка обновления");
            EXPECT_TRUE(c.NotesSay("is a FIFO")) << "the cause is said";
            if (name.rel != "update.lock") {
                EXPECT_NE(c.client.Read("update.log").find("is a FIFO"), std::string::npos) << "and logged";
            }
        }
    }
}

TEST(OwnFiles, ALogThatIsAFifoIsRefusedWithoutBlockingAndTheRunSaysWhy) {
    OwnNameCase c;
    ASSERT_NO_FATAL_FAILURE(c.Place("update.log", false, Shape::Fifo));
    c.Run();
    EXPECT_EQ(c.client.Read("Game.bin"), kGame);
    // With the log refused, the cause reaches the notes shown for the run.
    EXPECT_TRUE(c.NotesSay("failed: no log: ")) << "the cause is said where the run is shown";
    struct stat info {};
    // lstat examines the name itself, so the check fails if the FIFO was replaced by a link.
    ASSERT_EQ(::lstat((c.client / "update.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "refused, not removed";
}

TEST(OwnFiles, OpenAndMakeReplaceWhatIsInTheWayAndRefuseWhatCouldBlock) {
    TempDir dir, outside;
    outside.Write("target", "outside");
    fs::create_symlink(outside / "target", dir / "log");
    {
        // Appending to a link replaces the link with a file of its own, and the outside target
        // keeps its content.
        const FileHandle file = OpenOwnFile(dir / "log", TOwnFileUse::Append);
        ASSERT_TRUE(file);
    }
    EXPECT_FALSE(fs::is_symlink(dir / "log"));
    EXPECT_EQ(outside.Read("target"), "outside");

    fs::create_symlink(outside / "target", dir / "read");
    // Reading through a link gives no handle, and the link is removed.
    EXPECT_FALSE(OpenOwnFile(dir / "read", TOwnFileUse::Read)) << "a link is nothing to read";
    EXPECT_FALSE(fs::exists(dir / "read"));

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // Every use throws on a FIFO instead of opening it, because opening a FIFO can block.
    for (const TOwnFileUse use : {TOwnFileUse::Read, TOwnFileUse::Append, TOwnFileUse::Lock, TOwnFileUse::Replace})
        EXPECT_THROW(OpenOwnFile(dir / "pipe", use), EInOutError);
    EXPECT_THROW(MakeOwnFolder(dir / "pipe"), EInOutError);

    fs::create_directory_symlink(outside.Path(), dir / "folder");
    // The directory link is replaced by a real folder, and nothing is added outside.
    MakeOwnFolder(dir / "folder");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "folder")));
    EXPECT_EQ(outside.Files(), std::vector<std::string>{"target"});

    // A lock that cannot be had says why.
    const TFileLock fifoLock(dir / "pipe");
    EXPECT_FALSE(fifoLock.Held());
    EXPECT_NE(fifoLock.Cause().find("is a FIFO"), std::string::npos) << fifoLock.Cause();
    const TFileLock first(dir / "lock");
    // While first holds the lock, a second lock on the same file is refused with a cause that
    // names another run.
    const TFileLock second(dir / "lock");
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(second.Held());
    EXPECT_NE(second.Cause().find("another run"), std::string::npos) << second.Cause();
}
