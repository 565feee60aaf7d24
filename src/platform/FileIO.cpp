#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

namespace quarnel {

bool WriteAll(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int64_t ReadFull(int fd, void* buffer, size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool ReadAll(int fd, std::string& content) {
    char buffer[16384];
    for (;;) {
        const int64_t n = ReadFull(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        content.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer) return true;
    }
}

int ReadWholeFile(const std::string& fileName, std::string& content) {
    const FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || !ReadAll(file.Get(), content)) return errno;
    return 0;
}

std::string ReadWholeFile(const std::string& fileName) {
    std::string content;
    if (const int error = ReadWholeFile(fileName, content); error != 0)
        throw EInOutError("Cannot read file \"" + fileName + "\". " + SysErrorMessage(error));
    return content;
}

FileHandle OpenForAppend(const std::string& fileName) {
    return FileHandle(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

void WriteWholeFile(const std::string& fileName, std::string_view content) {
    FileHandle file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file || !WriteAll(file.Get(), content) || !file.Reset())
        throw EInOutError("Cannot write file \"" + fileName + "\". " + SysErrorMessage(errno));
}

}  // namespace quarnel
