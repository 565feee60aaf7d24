/*
 * Tests TUnpackAhead, which runs bzip2 unpacks on a TTaskPool while the caller moves on.
 * WaitForRoom blocks until no unpack under way touches the listed paths and there is room for
 * another unpack. Start then queues the unpack of an archive into its target. Finish waits for all
 * unpacks and returns the failures, ordered by their entry numbers. The tests use real files in a
 * temporary folder. They hold an unpack open with a named pipe, so they can control when an unpack
 * is still under way.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/FileSys.h"
#include "support/Bz2Fixture.h"
#include "support/TempDir.h"
#include "update/UnpackAhead.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

// A progress callback that ignores the byte counts it is given.
const TUnpackAhead::TProgress kIgnore = [](int64_t) {};
// Accepts content of any size up to INT64_MAX, so no unpack fails on its size.
const TExpectedContent kAny = TExpectedContent::AtMost(INT64_MAX);

// Reduces the failures to their entry indices, so they can be compared with the list of broken
// indices in order.
std::vector<size_t> Entries(const std::vector<TUnpackAhead::TFailure>& failures) {
    std::vector<size_t> entries;
    for (const auto& failure : failures) entries.push_back(failure.entry);
    return entries;
}

// An archive whose unpack waits until the test lets it go: a named pipe,
// which the helper's first read blocks on.
struct HeldArchive {
    std::string path;
    explicit HeldArchive(std::string fileName) : path(std::move(fileName)) {
        // Opening a FIFO for reading blocks until a writer opens it, so the unpack stays under way
        // until Release is called.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    void Release(const std::string& content) const {
        // The temporary ofstream writes the compressed bytes and closes at the end of the
        // statement. The reader then sees the end of the file and the unpack completes.
        std::ofstream(path, std::ios::binary) << Bz2Compress(content);
    }
};

}  // namespace

TEST(UnpackAhead, UnpacksEveryArchiveAndNamesTheFailuresInOrder) {
    // The same 60 archives are run with one helper and with three, so the order of the failures
    // must not depend on how many unpacks run at once.
    for (const unsigned helpers : {1u, 3u}) {
        TempDir dir;
        std::vector<size_t> broken;
        std::vector<std::string> contents;
        TTaskPool pool(helpers);
        TUnpackAhead unpacks(dir / "staging/", pool, helpers);
        for (size_t i = 0; i < 60; ++i) {
            const std::string name = "f" + std::to_string(i);
            // Sizes vary from 0 up to 49999 bytes. For example, i = 0 gives an empty file, and i =
            // 13 gives 53209 % 50000 = 3209 bytes of 'n'.
            contents.push_back(std::string(i * 4093 % 50000, static_cast<char>('a' + i % 26)));
            // Indices 3, 10, 17, … get a garbage archive, and 5, 16, 27, … get no archive at all;
            // an index that fits both rules, such as 38, takes the first branch. Both kinds are
            // pushed in index order, so broken stays sorted.
            if (i % 7 == 3) {
                dir.Write(name + ".bz2", "not bzip2 at all");
                broken.push_back(i);
            } else if (i % 11 == 5) {
                broken.push_back(i);  // no archive to open
            } else {
                dir.Write(name + ".bz2", Bz2Compress(contents.back()));
            }
            // Both the target and the archive are listed, so this waits for any earlier unpack
            // that touches either path.
            unpacks.WaitForRoom({dir / name, dir / (name + ".bz2")}, kIgnore);
            unpacks.Start(i, dir / (name + ".bz2"), dir / name, kAny);
        }
        EXPECT_EQ(Entries(unpacks.Finish(kIgnore)), broken) << helpers << " helpers";
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            const bool failed = std::find(broken.begin(), broken.end(), i) != broken.end();
            EXPECT_EQ(FileExists(dir / name), !failed) << name;
            if (!failed) {
                EXPECT_EQ(dir.Read(name), contents[i]) << name;
            }
            // The archive is gone for every index, including the ones whose content was not bzip2.
            EXPECT_FALSE(FileExists(dir / (name + ".bz2"))) << name;
        }
    }
}

TEST(UnpackAhead, WaitsForAnUnpackUnderWayThatTouchesTheSameFiles) {
    // A name waits when it is the target, its archive, the folder that holds them, or a path below
    // the target. "d/ab" shares only a text prefix with "d/a", so it does not wait, and neither
    // does the sibling "d/b".
    const struct {
        const char* name;
        unsigned helpers;
        bool waits;
    } cases[] = {
        {"d/a", 2, true},   {"d/a.bz2", 2, true}, {"d", 2, true},    {"d/a/b", 2, true},
        {"d/ab", 2, false}, {"d/b", 2, false},
    };
    for (const auto& k : cases) {
        TempDir dir;
        fs::create_directory(dir.Path() / "d");
        const HeldArchive archive(dir / "d/a.bz2");
        TTaskPool pool(k.helpers);
        TUnpackAhead unpacks(dir / "staging/", pool, k.helpers);
        unpacks.Start(0, archive.path, dir / "d/a", kAny);
        // Whether the unpack had ended when the wait was over.
        auto ended = std::async(std::launch::async, [&] {
            unpacks.WaitForRoom({dir / k.name}, kIgnore);
            return FileExists(dir / "d/a");
        });
        // For a name that does not wait, the result is read while the pipe is still held, so the
        // target must not exist yet. For a name that waits, reading the result before Release
        // would block forever.
        if (!k.waits) {
            EXPECT_FALSE(ended.get()) << k.name;
        }
        archive.Release("content");
        if (k.waits) {
            EXPECT_TRUE(ended.get()) << k.name << " with " << k.helpers << " helpers";
        }
        // Finish must report no failures, and the held unpack must have installed the content
        // released into the pipe.
        EXPECT_TRUE(unpacks.Finish(kIgnore).empty());
        EXPECT_EQ(dir.Read("d/a"), "content");
    }
}

// The pool has four threads but TUnpackAhead is given one helper, so the limit comes from
// TUnpackAhead's own count, not the pool size.
TEST(UnpackAhead, HoldsOneArchiveWaitingPerHelperAtMost) {
    TempDir dir;
    const HeldArchive first(dir / "a.bz2"), second(dir / "b.bz2");
    TTaskPool pool(4);
    TUnpackAhead unpacks(dir / "staging/", pool, 1);
    unpacks.Start(0, first.path, dir / "a", kAny);
    // With the first unpack blocked on its pipe, this wait still returns, so one more archive may
    // wait beside the one under way.
    unpacks.WaitForRoom({dir / "b"}, kIgnore);
    unpacks.Start(1, second.path, dir / "b", kAny);
    auto ended = std::async(std::launch::async, [&] {
        // A third unrelated name must wait until the first unpack has ended. The lambda checks
        // that by finding the file "a" in place when the wait returns.
        unpacks.WaitForRoom({dir / "c"}, kIgnore);
        return FileExists(dir / "a");
    });
    first.Release("a");
    EXPECT_TRUE(ended.get()) << "room once the first unpack has ended";
    second.Release("b");
    EXPECT_TRUE(unpacks.Finish(kIgnore).empty());
    EXPECT_EQ(dir.Read("b"), "b");
}
