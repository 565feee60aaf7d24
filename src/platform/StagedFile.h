// A file written under a name of its own and renamed over its target once
// complete, so that a reader, or a process killed on the way, sees the old
// file or the whole new one, never a part of it. The unpacked files of an
// update, the settings, the hosts file and the publish tool's archives all
// come into place this way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/FileHandle.h"
#include "platform/FileSys.h"

namespace quarnel {

class TStagedFile {
public:
    // Creates (or empties) the staged file temporary, which must be on the
    // same file system as target so the rename stays atomic; raises
    // EFCreateError.
    TStagedFile(std::string target, std::string temporary);
    TStagedFile(TStagedFile&& other) noexcept;
    TStagedFile& operator=(TStagedFile&&) = delete;
    // Removes the staged file unless it was committed.
    ~TStagedFile();

    // A name that no other staged file of this process or another uses:
    // prefix followed by the process id and a counter.
    static std::string UniqueName(const std::string& prefix);

    const std::string& Target() const { return target_; }
    // For a file named by its content, which is known only once it is written.
    void Retarget(std::string target) { target_ = std::move(target); }
    const std::string& Temporary() const { return temp_; }
    // The open staged file, for the caller's own writes and attributes.
    TNativeFile Handle() const { return handle_.Get(); }

    // Raises EWriteError unless all of data is written.
    void Write(const void* data, size_t count);
    // Closes the file, first forcing it to disk when durable; raises EInOutError.
    void Close(bool durable = false);
    // Closes the file if it is open and renames it over the target; raises
    // EInOutError and leaves the target as it was when it cannot.
    void Commit(bool durable = false);
    // The same, but a refused rename returns false with LastError() set and keeps
    // the staged file for the caller to give up; rename is the system's
    // unless a test stands in.
    using TRenameFunction = int (*)(const char* from, const char* to);
    bool TryCommit(bool durable, TRenameFunction rename = RenameOver);

private:
    std::string target_;
    std::string temp_;
    FileHandle handle_;
    // The staged file exists under its own name.
    bool pending_ = false;
};

}  // namespace quarnel
