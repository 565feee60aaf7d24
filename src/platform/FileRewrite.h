// Replacing a file's content whole, so that a failure or a kill on the way
// leaves the old content as it was.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileHandle.h"
#include "platform/StagedFile.h"

namespace quarnel {

// The new content goes to a staged file beside the old one (or in a staging
// folder of the caller's on the same file system), forced to disk, that then
// takes its place by a rename. Where that cannot be done alike (the rename is
// refused, as for a file bind-mounted into place; the folder takes no new
// file; the owner cannot be carried over), the file is truncated and written
// in place.
class TFileRewrite {
public:
    // Opens the existing file fileName for writing without changing it, so a
    // file that may not be written is refused before anything happens:
    // raises EInOutError. stagingDir (ending in "/") holds the staged file
    // when given. rename is the system's unless a test stands in.
    explicit TFileRewrite(const std::string& fileName, std::string stagingDir = {},
                          TStagedFile::TRenameFunction rename = RenameOver);

    // Puts content in the file's place, keeping its permission bits and
    // owner; raises EInOutError when it cannot. Called once.
    void Commit(std::string_view content);

    // Writes content as fileName through a staged file whether or not the
    // file exists; raises EInOutError.
    static void Create(const std::string& fileName, std::string_view content, const std::string& stagingDir = {});

private:
    // False, with errno set, when the content could not go through a staged
    // file and the old one is as it was.
    bool ReplaceByRename(std::string_view content);
    void WriteInPlace(std::string_view content);
    [[noreturn]] void Fail(const char* what, int error) const;

    std::string fileName_;
    std::string stagingDir_;
    TStagedFile::TRenameFunction rename_;
    FileHandle file_;
};

}  // namespace quarnel
