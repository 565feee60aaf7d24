/*
 * FileHandle owns a POSIX descriptor. OpenFile turns TOpenMode into open flags, and the read,
 * write and seek helpers wrap the system calls. Every descriptor opened here has O_CLOEXEC, so
 * programs this process starts do not inherit it.
 */
#include "platform/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel {

bool FileHandle::Reset(TNativeFile fd) {
    // A negative descriptor means nothing is open, and then Reset reports success.
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
}

FileHandle OpenFile(const std::string& path, TOpenMode mode) {
    int flags = O_RDONLY;
    switch (mode) {
        case TOpenMode::Read: break;
        case TOpenMode::Write: flags = O_WRONLY; break;
        case TOpenMode::Create: flags = O_RDWR | O_CREAT | O_TRUNC; break;
        case TOpenMode::CreateNew:
        // O_EXCL makes both modes fail on an existing file. Only CreateSecret gets mode 0600,
        // readable by the owner alone.
        case TOpenMode::CreateSecret: flags = O_WRONLY | O_CREAT | O_EXCL; break;
        case TOpenMode::Append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
        case TOpenMode::Continue: flags = O_WRONLY | O_CREAT; break;
    }
    // The permission argument applies only when the file is created, and the umask still reduces
    // it.
    return FileHandle(::open(path.c_str(), flags | O_CLOEXEC, mode == TOpenMode::CreateSecret ? 0600 : 0644));
}

FileHandle OpenRegularFile(const std::string& path, int64_t& size) {
    // Non-blocking, so that a FIFO does not hold the open; it is refused below.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    // A folder, FIFO or device yields an empty handle and leaves size untouched.
    if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    size = info.st_size;
    // Sequential read-ahead is requested only for files over 65536 bytes.
    if (size > 64 * 1024) ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

int64_t ReadSome(TNativeFile fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        // The call is retried when a signal interrupts it. The result is 0 at end of file and -1
        // on any other failure.
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t WriteSome(TNativeFile fd, const void* data, size_t count) {
    ssize_t n;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    // A write that moved no bytes is turned into an ENOSPC failure, so a caller that repeats short
    // writes stops.
    if (n == 0) {
        errno = ENOSPC;
        return -1;
    }
    return n;
}

bool Rewind(TNativeFile fd) {
    return Seek(fd, 0);
}

bool Seek(TNativeFile fd, int64_t offset) {
    // lseek returns the new offset, so a failure (-1) never equals a valid offset.
    return ::lseek(fd, offset, SEEK_SET) == offset;
}

bool Truncate(TNativeFile fd) {
    // The file is emptied, and the position goes back to 0.
    return ::ftruncate(fd, 0) == 0 && Rewind(fd);
}

bool FlushFile(TNativeFile fd) {
    return ::fsync(fd) == 0;
}

}  // namespace quarnel
