/*
 * Checks TFileRewrite, which replaces a file's content on Commit. File identity from StampOfPath
 * and the permission bits are compared before and after, and entry counts show that no extra file
 * is left in the folder. A normal commit swaps in a new file with the same permissions. A refused
 * rename writes in place, keeping the identity. A symbolic link is kept and its target is
 * rewritten. A failed write leaves the old content, and a missing file is refused as soon as it is
 * opened.
 */
#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <sys/stat.h>

#include "support/FileSizeLimit.h"
#endif

#include "platform/Exceptions.h"
#include "platform/FileRewrite.h"
#include "platform/FileStamp.h"
#include "support/TempDir.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

struct FileState {
    uint64_t identity;
    unsigned mode;
};

// The permission bits StateOf tells: none on Windows, whose files have none.
constexpr unsigned Mode([[maybe_unused]] unsigned bits) {
#ifdef _WIN32
    return 0;
#else
    return bits;
#endif
}

FileState StateOf(const std::string& path) {
    // An identity of zero would make the before and after comparisons say nothing, so it is
    // flagged.
    FileState state{StampOfPath(path).inode, 0};
    EXPECT_NE(state.identity, 0u) << path;
#ifndef _WIN32
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
    // from st_mode.
    state.mode = info.st_mode & 07777;
#endif
    return state;
}

size_t EntriesIn(const fs::path& folder) {
    // Used after each commit to show no temporary file was left beside the target.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Has the shape of rename and always fails with EBUSY. It is given to TFileRewrite to force its
// in-place path.
int RefuseRename(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

}  // namespace

TEST(FileRewrite, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    dir.Write("hosts", "old content\n");
    fs::permissions(dir / "hosts", fs::perms(0640));
    const FileState before = StateOf(dir / "hosts");

    TFileRewrite file(dir / "hosts");
    file.Commit("new\r\n");
    EXPECT_EQ(dir.Read("hosts"), "new\r\n");
    const FileState after = StateOf(dir / "hosts");
    // A new identity shows the file was replaced by another one, not rewritten.
    EXPECT_NE(after.identity, before.identity);
    EXPECT_EQ(after.mode, Mode(0640));
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// Only privileged users may make symbolic links on Windows.
#ifndef _WIN32
TEST(FileRewrite, ALinkStaysALinkToTheRewrittenFile) {
    TempDir dir;
    dir.Write("real/hosts", "old\n");
    fs::create_symlink(dir / "real/hosts", dir / "hosts");
    TFileRewrite(dir / "hosts").Commit("new\n");
    EXPECT_TRUE(fs::is_symlink(dir / "hosts"));
    EXPECT_EQ(dir.Read("real/hosts"), "new\n");
    // A single entry in real shows no temporary file was left next to the link's target.
    EXPECT_EQ(EntriesIn(dir / "real"), 1u);
}
#endif

TEST(FileRewrite, WritesInPlaceWhereTheRenameIsRefused) {
    TempDir dir;
    dir.Write("hosts", "a longer old content than the new one\n");
    fs::permissions(dir / "hosts", fs::perms(0604));
    const FileState before = StateOf(dir / "hosts");

    TFileRewrite(dir / "hosts", {}, RefuseRename).Commit("new\n");
    EXPECT_EQ(dir.Read("hosts"), "new\n");
    const FileState after = StateOf(dir / "hosts");
    // The same identity shows the content was written into the existing file. The shorter new text
    // fully replacing the longer old one shows it was truncated too.
    EXPECT_EQ(after.identity, before.identity);
    EXPECT_EQ(after.mode, Mode(0604));
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// Windows has no per-process file size limit to stand in for a full disk.
#ifndef _WIN32
TEST(FileRewrite, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    dir.Write("hosts", "old\n");
    TFileRewrite file(dir / "hosts");

    bool raised = false;
    try {
        // A 16-byte limit makes writing 4096 bytes fail. The limit ends with the try block, before
        // the old file is read back.
        const FileSizeLimit full(16);
        file.Commit(std::string(4096, 'x'));
    } catch (const EInOutError&) {
        raised = true;
    }

    EXPECT_TRUE(raised);
    EXPECT_EQ(dir.Read("hosts"), "old\n");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}
#endif

TEST(FileRewrite, AMissingFileIsRefusedAtOpening) {
    TempDir dir;
    EXPECT_THROW(TFileRewrite(dir / "hosts"), EInOutError);
    // The failed opening leaves the folder empty.
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}
