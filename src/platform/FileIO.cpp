/*
 * Loops the single reads and writes of FileHandle.h until a count is met, the file ends or a call
 * fails, and builds whole-file reads and writes by name on top of them. WriteAll, ReadAll and the
 * by-name functions rest on WriteFull and ReadFull. ReadRegularFile streams a regular file's bytes
 * to a callback in 64 KiB pieces, bounded by the size told at open.
 */
#include "platform/FileIO.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace quarnel {

size_t WriteFull(TNativeFile fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const int64_t n = WriteSome(fd, bytes + done, count - done);
        // WriteSome gives -1 both on failure and on a write that takes nothing, so the loop never
        // spins without progress; done then holds what went through.
        if (n < 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool WriteAll(TNativeFile fd, const void* data, size_t count) {
    return WriteFull(fd, data, count) == count;
}

int64_t ReadFull(TNativeFile fd, void* buffer, size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const int64_t n = ReadSome(fd, bytes + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Read through a small buffer rather than mapped: the copy costs less than
// setting up and first touching mapped pages, for large files as for small.
bool ReadRegularFile(const std::string& path, const std::function<void(const void* data, size_t count)>& take) {
    int64_t size = 0;
    const FileHandle file = OpenRegularFile(path, size);
    if (!file) return false;
    char chunk[64 * 1024];
    // Reads stop at the size told at open: a file that grows meanwhile gives no more than that,
    // and one that shrinks ends the loop on a read of 0, still returning true.
    auto left = static_cast<uint64_t>(size);
    while (left > 0) {
        const int64_t n = ReadSome(file.Get(), chunk, static_cast<size_t>(std::min<uint64_t>(left, sizeof chunk)));
        if (n < 0) return false;
        if (n == 0) break;
        take(chunk, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadAll(TNativeFile fd, std::string& content) {
    char buffer[16384];
    for (;;) {
        const int64_t n = ReadFull(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        content.append(buffer, static_cast<size_t>(n));
        // A short ReadFull means the end was reached: a 20000-byte file gives 16384, then 3616 and
        // stops; one of exactly 16384 bytes needs a second read that returns 0.
        if (static_cast<size_t>(n) < sizeof buffer) return true;
    }
}

int ReadWholeFile(const std::string& fileName, std::string& content) {
    const FileHandle file = OpenFile(fileName, TOpenMode::Read);
    if (!file || !ReadAll(file.Get(), content)) return LastError();
    return 0;
}

std::string ReadWholeFile(const std::string& fileName) {
    std::string content;
    if (const int error = ReadWholeFile(fileName, content); error != 0)
        throw EInOutError("Cannot read file \"" + fileName + "\". " + SysErrorMessage(error));
    return content;
}

void WriteWholeFile(const std::string& fileName, std::string_view content) {
    FileHandle file = OpenFile(fileName, TOpenMode::Create);
    // The close is checked too, so an error the system reports only at close fails the write.
    if (!file || !WriteAll(file.Get(), content) || !file.Reset())
        throw EInOutError("Cannot write file \"" + fileName + "\". " + SysErrorMessage(LastError()));
}

}  // namespace quarnel
