#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/OwnFile.h"

namespace quarnel {

TFileLock::TFileLock(const std::string& fileName) {
    // The file stays when the lock goes: removing it would let a newcomer
    // lock a fresh file while another process still holds the old one.
    try {
        FileHandle handle = OpenOwnFile(fileName, TOwnFileUse::Lock);
        if (::flock(handle.Get(), LOCK_EX | LOCK_NB) == 0) {
            handle_ = std::move(handle);
        } else if (errno == EWOULDBLOCK) {
            busy_ = true;
            cause_ = "another run holds \"" + fileName + "\"";
        } else {
            cause_ = "cannot lock \"" + fileName + "\". " + SysErrorMessage(errno);
        }
    } catch (const EInOutError& e) {
        cause_ = e.Message();
    }
}

TFolderLock::TFolderLock(const std::string& folder) {
    handle_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle_) throw EInOutError("Cannot open folder \"" + folder + "\". " + SysErrorMessage(errno));
    if (::flock(handle_.Get(), LOCK_EX | LOCK_NB) != 0)
        throw EInOutError("Another build is writing \"" + folder + "\".");
}

TFolderLock::~TFolderLock() = default;

bool TFolderLock::FlushFileSystem() const {
    return ::syncfs(handle_.Get()) == 0;
}

bool TFolderLock::FlushEntries() const {
    return ::fsync(handle_.Get()) == 0;
}

}  // namespace quarnel
