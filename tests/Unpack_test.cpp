/*
 * Tests UnpackFile as run by a ScriptedWorker inside a WorkerHarness. The worker unpacks a bzip2
 * archive in a temporary folder over its target, checks the result against an expected size and
 * optional digest, and removes the archive, while the harness view logs the file gauge. The cases
 * cover: replacing a file while keeping its permission bits; marking scripts and ELF programs as
 * executable; failures that leave the old file whole with no staged file beside it; and a bound
 * that stops an archive expanding far past its entry.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include "support/FileSizeLimit.h"
#endif

#include <cctype>
#include <cstdint>
#include <filesystem>

#include "platform/Exceptions.h"
#include "support/BZip2.h"
#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/WorkerHarness.h"
#include "update/Unpack.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Text that compresses into several bzip2 blocks of 100k.
std::string Content(size_t size) {
    std::string text;
    // x starts at 1 and steps by multiply-add in uint32_t, which wraps. Each character is 'a' plus
    // bits 16 and up of x taken mod 23, so only 'a' to 'w' appear.
    for (uint32_t x = 1; text.size() < size; x = x * 1103515245 + 12345) text += static_cast<char>('a' + (x >> 16) % 23);
    return text.substr(0, size);
}

// Holds one harness and one folder per case, so cases in a loop start fresh.
struct UnpackCase {
    WorkerHarness h;
    TempDir dir;

    // Any content fits unless the test says what to expect.
    TExpectedContent expected = TExpectedContent::AtMost(INT64_MAX);

    // Returns the exception that escaped the worker, or null when the unpack succeeded. BaseDir
    // ends in '/' so paths under it join cleanly. The SourceStream check runs only when UnpackFile
    // returns, and it requires that no source stream is left open.
    std::exception_ptr Unpack(const std::string& archive = "file.bz2", const std::string& target = "file") {
        return h.Run([&](ScriptedWorker& w) {
            w.BaseDir = dir.Path().string() + "/";
            w.UnpackFile(dir / archive, dir / target, expected);
            EXPECT_EQ(w.SourceStream, nullptr);
        });
    }

    // Only the listed names are left in the folder, and no staged file.
    Strings Names() const { return dir.Files(); }
};

}  // namespace

TEST(UnpackFile, ReplacesTheDestinationAndDeletesTheArchive) {
    UnpackCase c;
    const std::string content = Content(250000);
    const std::string archive = Bz2Compress(content, 1);
    c.dir.Write("file.bz2", archive);
    c.dir.Write("file", Content(400000));
#ifndef _WIN32
    ::chmod((c.dir / "file").c_str(), 0755);
#endif
    // A null exception pointer converts to false, so this asserts that nothing escaped.
    ASSERT_FALSE(c.Unpack());
    EXPECT_EQ(c.dir.Read("file"), content);
    EXPECT_EQ(c.Names(), Strings{"file"});
#ifndef _WIN32
    // Windows files have no permission bits to keep.
    struct stat info {};
    ::stat((c.dir / "file").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "a replaced file keeps its permissions";
#endif

    const auto& log = c.h.view.log;
    ASSERT_GE(log.size(), 3u);
    // The gauge maximum is the archive's compressed size, so progress counts archive bytes read,
    // not bytes written. The gauge is set to the full size near the end and then reset to 0 as the
    // last entry.
    EXPECT_EQ(log.front(), "max0:" + std::to_string(archive.size()));
    EXPECT_EQ(log.back(), "pos0:0");
    EXPECT_EQ(log[log.size() - 2], "pos0:" + std::to_string(archive.size())) << "the whole archive was taken in";
    EXPECT_EQ(c.h.view.Gauge(TUpdateView::FileGauge).MaxValue(), static_cast<int32_t>(archive.size()));
}

// Windows files have no executable bit: what a file is tells the system.
#ifndef _WIN32
TEST(UnpackFile, ANewProgramIsMadeExecutable) {
    // Only a "#!" start or the ELF magic makes a file executable. A lone "#" is not enough.
    const struct { const char* content; bool executable; } cases[] = {
        {"#!/bin/sh\necho started\n", true}, {"\x7f" "ELF\x02\x01", true}, {"plain data", false}, {"#", false},
    };
    for (const auto& k : cases) {
        UnpackCase c;
        c.dir.Write("file.bz2", Bz2Compress(k.content));
        ASSERT_FALSE(c.Unpack()) << k.content;
        struct stat info {};
        ::stat((c.dir / "file").c_str(), &info);
        EXPECT_EQ((info.st_mode & 0100) != 0, k.executable) << k.content;
    }
}
#endif

TEST(UnpackFile, AFailedUnpackLeavesTheOldFileWhole) {
    // Compressing 350000 bytes at block level 1 gives several blocks, so cutting at three quarters
    // ends the archive between or inside its later blocks.
    const std::string multiBlock = Bz2Compress(Content(350000), 1);
    const struct {
        const char* name;
        std::string archive;
        const char* message;
    } cases[] = {
        {"error page", "<html><body>404 Not Found</body></html>", "error -5"},
        {"empty body", "", "error -7"},
        {"cut after two blocks", multiBlock.substr(0, multiBlock.size() * 3 / 4), "error -7"},
        {"cut inside the header", multiBlock.substr(0, 3), "error -7"},
        {"damaged", multiBlock.substr(0, 2000) + std::string(100, '\0') + multiBlock.substr(2100), "error -4"},
    };
    // An empty body and both cut archives end the stream too early and share one message. A page
    // of text and a damaged middle give two other messages.
    for (const auto& k : cases) {
        UnpackCase c;
        c.dir.Write("file.bz2", k.archive);
        c.dir.Write("file", "the old content");
        const auto escaped = c.Unpack();
        ASSERT_TRUE(escaped) << k.name;
        // Any other exception type is not caught here, so it leaves the test and fails it.
        try {
            std::rethrow_exception(escaped);
        } catch (const EBZDecompressionError& e) {
            EXPECT_EQ(e.Message(), k.message) << k.name;
        }
        EXPECT_EQ(c.dir.Read("file"), "the old content") << k.name;
        EXPECT_EQ(c.Names(), Strings{"file"}) << k.name;
        // The gauge goes back to 0 on failure as well as on success.
        EXPECT_EQ(c.h.view.log.back(), "pos0:0") << k.name;
    }
}

TEST(UnpackFile, AnArchiveThatCannotBeOpenedStaysAndNothingHappens) {
    UnpackCase c;
    const auto escaped = c.Unpack("missing.bz2");
    ASSERT_TRUE(escaped);
    EXPECT_THROW(std::rethrow_exception(escaped), EFOpenError);
    // Opening the archive fails before the gauge is touched, so nothing is logged.
    EXPECT_TRUE(c.h.view.log.empty());
}

TEST(UnpackFile, ADestinationThatCannotBeMadeRaisesAndTheArchiveGoes) {
    UnpackCase c;
    c.dir.Write("file.bz2", Bz2Compress("data"));
    c.dir.Write("blocker", "a file where a folder would be");
    const auto escaped = c.Unpack("file.bz2", "blocker/file");
    ASSERT_TRUE(escaped);
    EXPECT_THROW(std::rethrow_exception(escaped), EFCreateError);
    // The archive is removed even though the target could not be made, and the file blocking the
    // folder's name is left as it was.
    EXPECT_EQ(c.Names(), Strings{"blocker"});
}

TEST(UnpackFile, InstallsOnlyWhatTheEntrySays) {
    const std::string content = Content(300000);
    const std::string digest = Md5Of(content);
    std::string capital = digest;
    // Makes an upper-case copy of the digest, to show that digests are compared without regard to
    // case.
    for (char& ch : capital) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        const char* what;
        std::string archive;
        TExpectedContent expected;
        bool installed;
    } cases[] = {
        {"size and digest match", Bz2Compress(content), TExpectedContent::Entry(300000, digest), true},
        {"a capital digest names the same content", Bz2Compress(content), TExpectedContent::Entry(300000, capital),
         true},
        {"another content of the same size", Bz2Compress(Content(300001).substr(1)),
         TExpectedContent::Entry(300000, digest), false},
        {"shorter than its entry", Bz2Compress(content.substr(0, 299999)), TExpectedContent::Entry(300000, digest),
         false},
        {"longer than its entry", Bz2Compress(content + "x"), TExpectedContent::Entry(300000, digest), false},
        {"past the bound of an unlisted file", Bz2Compress(content), TExpectedContent::AtMost(299999), false},
    };
    // Content(300001).substr(1) is 300000 bytes shifted by one character, so it has the right size
    // but a different digest. The two length cases are off by one byte in each direction.
    for (const auto& k : cases) {
        UnpackCase c;
        c.expected = k.expected;
        c.dir.Write("file.bz2", k.archive);
        c.dir.Write("file", "the old content");
        const auto escaped = c.Unpack();
        // Each case either installs the file or raises EContentMismatch, never both and never
        // neither.
        EXPECT_EQ(!escaped, k.installed) << k.what;
        EXPECT_EQ(Raises<EContentMismatch>(escaped), !k.installed) << k.what;
        EXPECT_EQ(c.dir.Read("file"), k.installed ? content : "the old content") << k.what;
        EXPECT_EQ(c.Names(), Strings{"file"}) << k.what;
    }
}

// Windows has no per-process file size limit to stand in for a full disk.
#ifndef _WIN32
TEST(UnpackFile, ADiskThatFillsUpLeavesTheOldFileAndNothingElse) {
    UnpackCase c;
    const std::string content = Content(300000);
    c.expected = TExpectedContent::Entry(300000, Md5Of(content));
    c.dir.Write("file.bz2", Bz2Compress(content));
    c.dir.Write("file", "the old content");
    std::exception_ptr escaped;
    {
        // The limit applies only inside this block: writes past 100000 bytes fail while it is in
        // force, and reading the folder afterwards is not limited.
        const FileSizeLimit disk(100000);
        escaped = c.Unpack();
    }
    EXPECT_TRUE(Raises<EWriteError>(escaped));
    EXPECT_EQ(c.dir.Read("file"), "the old content");
    EXPECT_EQ(c.Names(), Strings{"file"});
}
#endif

TEST(UnpackFile, AnArchiveThatExpandsWithoutEndStopsAtItsBound) {
    // 64 MiB of zeros packs into a few hundred bytes; the entry says 1000.
    UnpackCase c;
    c.expected = TExpectedContent::Entry(1000, Md5Of(std::string(1000, '\0')));
    // 64 << 20 is 67108864 zero bytes.
    const std::string bomb = Bz2Compress(std::string(64 << 20, '\0'));
    c.dir.Write("file.bz2", bomb);
    {
#ifndef _WIN32
        // Nothing past the bound reaches the disk: a write past it would fail here.
        const FileSizeLimit disk(1 << 20);
#endif
        EXPECT_TRUE(Raises<EContentMismatch>(c.Unpack()));
    }
    // Nothing is left in the folder: no archive, no target and no staged file.
    EXPECT_EQ(c.Names(), Strings{});
}
