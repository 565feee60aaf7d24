#include "platform/OwnFile.h"

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/FileSys.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
    throw EInOutError("\"" + path + "\" " + cause);
}

// Removes what stands at path unless it is of the kind wanted: a link or
// junction goes (never followed), and so does a folder where a file belongs
// or a file where a folder belongs. False when nothing is left there.
// The name itself: a trailing separator would have the system look through a link.
std::string Bare(std::string name) {
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    return name;
}

bool KeepIfKind(const std::string& path, bool folder) {
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        Refuse(path, "cannot be looked at. " + SysErrorMessage(static_cast<int>(error)));
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && isFolder == folder) return true;
    bool removed = true;
    if (link) removed = isFolder ? ::RemoveDirectoryW(name.c_str()) != 0 : ::DeleteFileW(name.c_str()) != 0;
    else if (isFolder) DeleteDirectory(path);
    else removed = ::DeleteFileW(name.c_str()) != 0;
    if (!removed) Refuse(path, "is in the way and cannot be removed. " + SysErrorMessage(LastError()));
    return false;
}

}  // namespace

FileHandle OpenOwnFile(const std::string& named, TOwnFileUse use) {
    const std::string path = Bare(named);
    const bool present = KeepIfKind(path, false);
    if (use == TOwnFileUse::Read && !present) return {};
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_ALWAYS;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    switch (use) {
        case TOwnFileUse::Read: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
        case TOwnFileUse::Append: access = GENERIC_READ | FILE_APPEND_DATA; break;
        case TOwnFileUse::Lock: share = 0; break;
        case TOwnFileUse::Continue: access = GENERIC_WRITE; break;
        case TOwnFileUse::Replace: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    }
    // Whatever took the name since it was looked at is opened as itself,
    // never followed, and refused below.
    FileHandle file(reinterpret_cast<TNativeFile>(::CreateFileW(Wide(path).c_str(), access, share, nullptr,
                                                                disposition,
                                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                                                nullptr)));
    if (!file) {
        const int error = LastError();
        if (use == TOwnFileUse::Lock && error == ERROR_SHARING_VIOLATION)
            throw EOwnFileBusy("another run holds \"" + path + "\"");
        Refuse(path, "cannot be opened. " + SysErrorMessage(error));
    }
    const auto handle = reinterpret_cast<HANDLE>(file.Get());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        Refuse(path, "is not a regular file");
    return file;
}

// A folder holds no FIFO, but a device's name (NUL, CON) opens the device.
void RefuseSpecialFile(const std::string& path) {
    const FileHandle file(reinterpret_cast<TNativeFile>(
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (file && ::GetFileType(reinterpret_cast<HANDLE>(file.Get())) != FILE_TYPE_DISK)
        Refuse(path, "is a FIFO, device or socket, not a file to read; remove it");
}

void MakeOwnFolder(const std::string& named) {
    const std::string path = Bare(named);
    if (KeepIfKind(path, true)) return;
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        Refuse(path, "cannot be created. " + SysErrorMessage(LastError()));
    if (!KeepIfKind(path, true)) Refuse(path, "is taken by something else as it is created");
}

}  // namespace quarnel
