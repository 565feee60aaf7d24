#include "platform/FileLock.h"

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/OwnFile.h"
#include "platform/win/WideText.h"

namespace quarnel {

// An open without sharing is the lock: a second one fails while the first
// handle lives, and the system lets go when the process ends.
TFileLock::TFileLock(const std::string& fileName) {
    try {
        handle_ = OpenOwnFile(fileName, TOwnFileUse::Lock);
    } catch (const EOwnFileBusy& e) {
        busy_ = true;
        cause_ = e.Message();
    } catch (const EInOutError& e) {
        cause_ = e.Message();
    }
}

// A folder opened with read sharing only: a second holder's open, which
// asks for write sharing, is refused; files inside stay free to change.
TFolderLock::TFolderLock(const std::string& folder) {
    handle_.Reset(reinterpret_cast<TNativeFile>(::CreateFileW(Wide(folder).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                              nullptr)));
    if (handle_) return;
    if (::GetLastError() == ERROR_SHARING_VIOLATION) throw EInOutError("Another build is writing \"" + folder + "\".");
    throw EInOutError("Cannot open folder \"" + folder + "\". " + SysErrorMessage(LastError()));
}

// Flushing a volume takes an administrator; each staged file and rename is
// already written through.
bool TFolderLock::FlushFileSystem() const {
    return true;
}

bool TFolderLock::FlushEntries() const {
    return true;
}

}  // namespace quarnel
