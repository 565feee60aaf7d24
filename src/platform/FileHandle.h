// Owner of one open file: a descriptor, or on Windows a file HANDLE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel {

#ifdef _WIN32
// A HANDLE's value; -1 is INVALID_HANDLE_VALUE, what a failed open gives.
using TNativeFile = std::intptr_t;
#else
using TNativeFile = int;
#endif
inline constexpr TNativeFile kNoFile = -1;

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(TNativeFile fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, kNoFile)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, kNoFile));
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Reset(); }

    TNativeFile Get() const { return fd_; }
    bool IsOpen() const { return fd_ != kNoFile; }
    explicit operator bool() const { return IsOpen(); }

    // Closes the file held and takes fd; returns false when the close failed.
    bool Reset(TNativeFile fd = kNoFile);

private:
    TNativeFile fd_ = kNoFile;
};

enum class TOpenMode {
    Read,
    Write,      // write an existing file, changing nothing yet
    Create,     // read and write, creating the file or emptying it
    CreateNew,  // write a file that must not exist yet
    CreateSecret,  // the same, readable by its owner alone
    Append,     // write at the end, creating the file when missing
    Continue,   // write anywhere, creating the file when missing and keeping what it holds
};

// Opens a file that no child process inherits; closed, with LastError() set,
// when it cannot.
FileHandle OpenFile(const std::string& path, TOpenMode mode);
// Opens path for reading when it is a regular file, and tells its size;
// closed for anything else (a FIFO or device is refused without waiting on
// it).
FileHandle OpenRegularFile(const std::string& path, int64_t& size);

// The single calls that the loops in FileIO repeat.
// One read of up to count bytes, as many as the system gives at once; 0 at
// the end of the file, -1 with LastError() set when the read fails.
int64_t ReadSome(TNativeFile fd, void* buffer, size_t count);
// One write of up to count bytes; -1 with LastError() set when it fails or
// takes nothing (a full disk).
int64_t WriteSome(TNativeFile fd, const void* data, size_t count);
// Moves the file's position back to its start; false with LastError() set.
bool Rewind(TNativeFile fd);
// Moves the file's position to offset from its start; false with LastError() set.
bool Seek(TNativeFile fd, int64_t offset);
// Forces the file's content to disk; false with LastError() set.
bool FlushFile(TNativeFile fd);
// Empties the file and moves its position to the start; false with LastError() set.
bool Truncate(TNativeFile fd);

}  // namespace quarnel
