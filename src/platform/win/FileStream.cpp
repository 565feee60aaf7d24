/*
 * Opens and positions a file for TFileStream through the Windows file API. The constructor turns
 * the mode word into access rights, a share mode and a creation disposition, and raises
 * EFCreateError or EFOpenError with the system's message on failure. Seek64 over SetFilePointerEx
 * does all positioning; Seek and SetSize are built on it.
 */
#include "platform/FileStream.h"

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

HANDLE Native(const FileHandle& handle) {
    return reinterpret_cast<HANDLE>(handle.Get());
}

// The share modes are the system's own: what the others who open the file
// alongside may do.
DWORD ShareFor(uint16_t mode) {
    // fmCreate, or exclusive share bits in 0xF0, lets no other opener in; deny-write lets others
    // only read; anything else shares reading, writing and deletion.
    if (mode == fmCreate || (mode & 0xF0) == fmShareExclusive) return 0;
    if ((mode & 0xF0) == fmShareDenyWrite) return FILE_SHARE_READ;
    return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    // The second test lets fmCreate in the upper byte carry other bits in the lower byte.
    const bool create = mode == fmCreate || (mode & 0xFF00) == fmCreate;
    DWORD access = GENERIC_READ;
    if (create) {
        access = GENERIC_READ | GENERIC_WRITE;
    } else if ((mode & 0x03) == fmOpenWrite) {
        access = GENERIC_WRITE;
    } else if ((mode & 0x03) == fmOpenReadWrite) {
        access = GENERIC_READ | GENERIC_WRITE;
    }
    // A created file is always opened unshared, whatever its low bits say, and CREATE_ALWAYS
    // empties an existing file.
    const HANDLE handle =
        ::CreateFileW(Wide(fileName).c_str(), access, ShareFor(create ? uint16_t{fmCreate} : mode), nullptr,
                      create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_.Reset(reinterpret_cast<TNativeFile>(handle));
    if (!handle_) {
        const std::string message = "Cannot " + std::string(create ? "create" : "open") + " file \"" + fileName +
                                    "\". " + SysErrorMessage(LastError());
        if (create) throw EFCreateError(message);
        throw EFOpenError(message);
    }
}

int64_t TFileStream::Seek64(int64_t offset, uint16_t origin) {
    const DWORD method = origin == soCurrent ? FILE_CURRENT : origin == soEnd ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    // -1 on failure, which SetSize tests as a negative result.
    if (!::SetFilePointerEx(Native(handle_), distance, &position, method)) return -1;
    return position.QuadPart;
}

int32_t TFileStream::Seek(int32_t offset, uint16_t origin) {
    return static_cast<int32_t>(Seek64(offset, origin));
}

void TFileStream::SetSize(int64_t newSize) {
    const int64_t position = Position();
    if (Seek64(newSize, soBeginning) < 0 || !::SetEndOfFile(Native(handle_)))
        throw EStreamError("Stream size error: " + SysErrorMessage(LastError()));
    // The old position comes back clamped to the new end: at 500 with newSize 200 it becomes 200,
    // while at 100 it stays 100.
    Seek64(position > newSize ? newSize : position, soBeginning);
}

}  // namespace quarnel
