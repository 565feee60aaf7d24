/*
 * TFileStream opens a file with fm mode bits. The low two bits choose the access, the 0xF0 bits
 * choose the sharing, which becomes a flock, and fmCreate creates the file. Positions and size go
 * through lseek and ftruncate.
 */
#include "platform/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace quarnel {

namespace {

int LockFor(uint16_t mode) {
    // Create and share-exclusive take an exclusive lock, deny-write takes a shared one, and every
    // other mode takes none.
    if (mode == fmCreate || (mode & 0xF0) == fmShareExclusive) return LOCK_EX;
    if ((mode & 0xF0) == fmShareDenyWrite) return LOCK_SH;
    return 0;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    // A mode whose high byte equals fmCreate also counts as create, so fmCreate combined with
    // share bits creates the file.
    const bool create = mode == fmCreate || (mode & 0xFF00) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT;
    } else {
        switch (mode & 0x03) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
    }
    // O_TRUNC is left out. The file is emptied only once the lock is held, so a file another
    // stream has locked is not cleared.
    handle_.Reset(::open(fileName.c_str(), flags, 0644));
    auto fail = [&](int error) {
        const std::string message = "Cannot " + std::string(create ? "create" : "open") + " file \"" + fileName +
                                    "\". " + SysErrorMessage(error);
        if (create) throw EFCreateError(message);
        throw EFOpenError(message);
    };
    if (!handle_) fail(errno);

    const int lock = LockFor(create ? uint16_t{fmCreate} : mode);
    // LOCK_NB never waits. A lock held elsewhere is reported as EBUSY.
    if (lock != 0 && ::flock(handle_.Get(), lock | LOCK_NB) != 0) fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (create && ::ftruncate(handle_.Get(), 0) != 0) fail(errno);
}

int64_t TFileStream::Seek64(int64_t offset, uint16_t origin) {
    const int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(handle_.Get(), offset, whence);
    // -1 when lseek fails, otherwise the new position.
    return position < 0 ? -1 : position;
}

int32_t TFileStream::Seek(int32_t offset, uint16_t origin) {
    return static_cast<int32_t>(Seek64(offset, origin));
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(handle_.Get(), newSize) != 0) throw EStreamError("Stream size error: " + SysErrorMessage(errno));
    // A position past the new end is moved back to the end.
    if (Position() > newSize) Seek64(newSize, soBeginning);
}

}  // namespace quarnel
