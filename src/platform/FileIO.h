// Whole reads and writes of open files and of files by name: the loops that
// retry interrupted calls and short transfers, written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/FileHandle.h"

namespace quarnel {

// Writes every byte; false with LastError() set when it cannot (a write that
// takes nothing counts as a full disk).
bool WriteAll(TNativeFile fd, const void* data, size_t count);
// The same, telling how many bytes went through: fewer than count when a
// write failed or took nothing.
size_t WriteFull(TNativeFile fd, const void* data, size_t count);
inline bool WriteAll(TNativeFile fd, std::string_view data) { return WriteAll(fd, data.data(), data.size()); }

// Appends everything up to the end of the file to content; false, with
// LastError() set, when a read fails.
bool ReadAll(TNativeFile fd, std::string& content);

// Reads up to count bytes, fewer only at the end of the file; -1 with
// LastError() set when a read fails.
int64_t ReadFull(TNativeFile fd, void* buffer, size_t count);

// Hands the content of the regular file path to take, piece by piece, in the
// order of the file; false when path is no regular file (a FIFO or device
// is refused without waiting on it) or cannot be read.
bool ReadRegularFile(const std::string& path, const std::function<void(const void* data, size_t count)>& take);

// The whole content of a file; 0, or the LastError() of the open or read that failed.
int ReadWholeFile(const std::string& fileName, std::string& content);
// The same, raising EInOutError that names the file and the cause.
std::string ReadWholeFile(const std::string& fileName);

// Creates or empties the file and writes content into it; raises EInOutError.
void WriteWholeFile(const std::string& fileName, std::string_view content);

}  // namespace quarnel
