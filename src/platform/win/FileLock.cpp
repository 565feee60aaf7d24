#include "platform/FileLock.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>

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

namespace {

// The name of the folder's turn: the same for every spelling of its path.
std::wstring TurnName(const std::string& folder) {
    const std::wstring given = Wide(folder);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            full = given;
            break;
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    // FNV-1a over the path without regard to case, as the file system compares.
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : full) {
        if (c == L'/') c = L'\\';
        hash = (hash ^ static_cast<uint16_t>(::towlower(c))) * 1099511628211ull;
    }
    std::wstring name = L"Global\\quarnel-folder-";
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xf];
    return name;
}

}  // namespace

// A directory's handle takes no byte lock, and a share mode strict enough to
// exclude a second holder would also refuse the renames into the folder. The
// turn is a named semaphore of one count instead: not owned by a thread, so
// a second holder in the same thread is refused too, and gone with the last
// handle, so a holder that dies leaves no folder locked.
TFolderLock::TFolderLock(const std::string& folder) {
    handle_.Reset(reinterpret_cast<TNativeFile>(::CreateFileW(Wide(folder).c_str(), GENERIC_READ,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                              nullptr)));
    if (!handle_) throw EInOutError("Cannot open folder \"" + folder + "\". " + SysErrorMessage(LastError()));
    HANDLE turn = ::CreateSemaphoreW(nullptr, 1, 1, TurnName(folder).c_str());
    if (!turn) throw EInOutError("Cannot lock folder \"" + folder + "\". " + SysErrorMessage(LastError()));
    FileHandle held(reinterpret_cast<TNativeFile>(turn));
    if (::WaitForSingleObject(turn, 0) != WAIT_OBJECT_0) throw EInOutError("Another build is writing \"" + folder + "\".");
    turn_ = std::move(held);
}

TFolderLock::~TFolderLock() {
    if (turn_) ::ReleaseSemaphore(reinterpret_cast<HANDLE>(turn_.Get()), 1, nullptr);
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
