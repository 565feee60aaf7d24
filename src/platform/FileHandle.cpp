/*
 * Opens and closes the POSIX file descriptors that a FileHandle owns.
 */
#include "platform/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

namespace quarnel {

// Closes any held descriptor before taking fd; it returns false only when that close fails, and
// true when no descriptor was held.
bool FileHandle::Reset(TNativeFile fd) {
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
}

FileHandle OpenFile(const std::string& path, TOpenMode mode) {
    int flags = O_RDONLY;
    switch (mode) {
        case TOpenMode::Read: break;
        case TOpenMode::Create: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case TOpenMode::CreateNew: flags = O_WRONLY | O_CREAT | O_EXCL; break;
        case TOpenMode::Append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    }
    return FileHandle(::open(path.c_str(), flags | O_CLOEXEC, 0644));
}

}  // namespace quarnel
