// An exclusive lock held on a file for as long as the object lives, so two
// programs working in one folder take turns.
#pragma once

#include <string>

#include "platform/FileHandle.h"

namespace quarnel {

class TFileLock {
public:
    // Creates the file when missing, replacing whatever else stands under
    // its name but a FIFO, device or socket; never waits for another holder.
    explicit TFileLock(const std::string& fileName);

    bool Held() const { return handle_.IsOpen(); }
    // Why the lock is not held, in one line.
    const std::string& Cause() const { return cause_; }
    // Not held because another holder has it.
    bool Busy() const { return busy_; }

private:
    FileHandle handle_;
    std::string cause_;
    bool busy_ = false;
};

// A folder held open and locked for as long as the object lives, so that two
// programs writing into it take turns; it also forces what was written there
// to disk.
class TFolderLock {
public:
    // Raises EInOutError naming the folder when it cannot be opened or
    // another holder has it; never waits.
    explicit TFolderLock(const std::string& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Forces every file written on the folder's file system to disk; false,
    // with LastError() set, when it cannot.
    bool FlushFileSystem() const;
    // Forces the folder's own entries, the renames into it, to disk.
    bool FlushEntries() const;

private:
    FileHandle handle_;
    // Where the folder's handle cannot be locked (Windows): the system-wide
    // token of the folder's turn, given back on destruction.
    FileHandle turn_;
};

}  // namespace quarnel
