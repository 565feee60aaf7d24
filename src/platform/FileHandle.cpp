#include "platform/FileHandle.h"

#include <cerrno>
#include <unistd.h>

namespace quarnel {

bool FileHandle::Reset(int fd) {
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
}

bool FileHandle::ReadAll(std::string& content) const {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool FileHandle::WriteAll(std::string_view content) const {
    while (!content.empty()) {
        const ssize_t n = ::write(fd_, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would loop for ever.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace quarnel
