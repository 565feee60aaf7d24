/*
 * Tests that CheckFileList on a ScriptedWorker queues manifest entries whose local file is missing
 * or whose digest differs, keeps entries queued before the call, and logs progress to the harness
 * view. CheckCase runs each check in a WorkerHarness against a temporary directory. It seeds
 * PendingFiles and copies them back into queued afterwards. Sections come from ParseFileEntry or
 * are built directly as TFileEntry values.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "support/Checks.h"
#include "support/TempDir.h"
#include "support/WorkerHarness.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using Entries = std::vector<TFileEntry>;

// Entries as the manifest reader gives them for these lines.
Entries Parsed(const Strings& lines) {
    Entries entries;
    for (const std::string& line : lines) entries.push_back(ParseFileEntry(line));
    return entries;
}

// Stands for an entry queued before the check, so the tests can show that new entries are appended
// after it rather than replacing it.
const TFileEntry kEarlier{"earlier", "0123456789abcdef0123456789abcdef", TEntrySize("1")};

struct CheckCase {
    WorkerHarness h;
    TempDir dir;
    Entries queued;

    // Returns the exception that escaped the run, or null when the check finished.
    std::exception_ptr Check(const Entries& section, Entries alreadyQueued = {}) {
        return h.Run([&](ScriptedWorker& w) {
            w.BaseDir = dir.Path().string() + "/";
            w.PendingFiles = std::move(alreadyQueued);
            // The destructor runs on normal exit and on unwinding, so queued holds PendingFiles
            // even when CheckFileList throws.
            struct Keep {
                ScriptedWorker& w;
                Entries& out;
                ~Keep() { out = w.PendingFiles; }
            } keep{w, queued};
            w.CheckFileList(section);
        });
    }
};

}  // namespace

// A section that the reader found absent, empty or marked "FAIL" reaches
// the check empty (see ManifestReader).
TEST(CheckFileList, AnEmptySectionDoesNothing) {
    CheckCase c;
    EXPECT_FALSE(c.Check({}, {kEarlier}));
    EXPECT_TRUE(c.h.view.log.empty());
    EXPECT_EQ(c.queued, Entries{kEarlier});
}

TEST(CheckFileList, QueuesMissingAndDifferentFilesAndReportsEachEntry) {
    CheckCase c;
    c.dir.Write("Game.exe", "game");
    c.dir.Write("Data/common.pak", "common");
    c.dir.Write("Data/old.pak", "old");
    c.dir.Write("caps.txt", "caps");
    const Entries section = Parsed({
        "Game.exe|" + Md5Of("game") + "|4",
        "Data\\common.pak|" + Md5Of("common") + "|not a number",
        "Data\\old.pak|" + Md5Of("new") + "|3",
        "Data\\missing.pak|" + Md5Of("x") + "|1",
        "caps.txt|" + Upper(Md5Of("caps")) + "|4",
    });
    ASSERT_FALSE(c.Check(section, {kEarlier}));
    // Old.pak has a different digest, missing.pak is absent, and caps.txt is queued because an
    // uppercased digest does not match. Common.pak matches, so its unreadable size is never read.
    EXPECT_EQ(c.queued, (Entries{kEarlier, section[2], section[3], section[4]}));
    // With five entries, max1 is 4 and pos1 counts 0 to 4, each logged before that file's status;
    // pos1 and status are then reset.
    EXPECT_EQ(c.h.view.log,
              (Strings{"status:Проверка файлов", "max1:4", "pos1:0", "status:Проверка Game.exe", "pos1:1",
                       "status:Проверка Data\\common.pak", "pos1:2", "status:Проверка Data\\old.pak", "pos1:3",
                       "status:Проверка Data\\missing.pak", "pos1:4", "status:Проверка caps.txt", "pos1:0", "status:"}));
}

// Entries that are not a path, a digest and a size never reach the check:
// the manifest reader refuses them (see ManifestReader). A size that does not
// read fails only once the entry is queued.
TEST(CheckFileList, AQueuedEntryWhoseSizeDoesNotReadEndsTheCheckWhereItStands) {
    const std::string digest = Md5Of("x");
    CheckCase c;
    c.dir.Write("ok.txt", "ok");
    const auto escaped = c.Check(Parsed({"ok.txt|" + Md5Of("ok") + "|2", "missing.pak|" + digest + "|12x",
                                         "never.txt|" + digest + "|1"}));
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(Raises<EConvertError>(escaped));
    // Never.txt gets no status line, so the throw stopped the walk at missing.pak.
    EXPECT_EQ(c.h.view.log.back(), "status:Проверка missing.pak");
}

TEST(CheckFileList, DigestsWorkedAheadMatchTheWalkInOrder) {
    CheckCase c;
    Entries section, expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const std::string content(static_cast<size_t>(i * 97 % 5000), static_cast<char>('a' + i % 26));
        c.dir.Write(name, content);
        section.push_back(
            {name, Md5Of(i % 7 == 0 ? content + "!" : content), TEntrySize(std::to_string(content.size()))});
        // The digest is wrong for every i divisible by 7 (0, 7, …, 294), which gives 43 expected
        // entries; i = 0 also writes an empty file.
        if (i % 7 == 0) expected.push_back(section.back());
    }
    ASSERT_FALSE(c.Check(section));
    EXPECT_EQ(c.queued, expected);
    // 604 lines: status and max1, then pos1 and status for each of the 300 files, then the closing
    // pos1 and status.
    EXPECT_EQ(c.h.view.log.size(), 2 + 2 * 300 + 2u);
}
