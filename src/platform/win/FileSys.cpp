#include "platform/FileSys.h"

#include <windows.h>
// Our functions of these names, not the system's macros for its own.
#undef CopyFile
#undef CreateDirectory
#undef DeleteFile

#include <filesystem>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

}  // namespace

std::string GetCurrentDir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) throw EInOutError("Cannot read the current folder: " + SysErrorMessage(LastError()));
        if (length < buffer.size()) {
            std::string folder = NarrowPath({buffer.data(), length});
            // A drive's root keeps no trailing separator either.
            if (folder.ends_with('/')) folder.pop_back();
            return folder;
        }
        buffer.resize(length);
    }
}

void SetCurrentDir(const std::string& path) {
    if (!::SetCurrentDirectoryW(Wide(path).c_str()))
        throw EInOutError("Cannot change to folder \"" + path + "\". " + SysErrorMessage(LastError()));
}

std::string ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return NarrowPath({buffer.data(), length});
        buffer.resize(buffer.size() * 2);
    }
}

bool FileExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no root-owned helper for the launcher to elevate.
bool IsSystemFile(const std::string&) {
    return false;
}

// A folder opens only with backup semantics; write access to it is the
// right to add files.
bool FileWritable(const std::string& path) {
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

int64_t DiskFreeBytes(const std::string& folder) {
    // The bytes free to this user, within a quota when one applies.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr))
        throw EInOutError("Cannot tell the free space of \"" + folder + "\". " + SysErrorMessage(LastError()));
    return static_cast<int64_t>(available.QuadPart);
}

int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (int64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

bool ForceDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(Wide(path), error);
    return DirectoryExists(path);
}

// Handles and sockets have no per-process limit that a few hundred
// downloads come near.
int64_t OpenFilesAllowed() {
    return INT64_MAX;
}

bool CopyFile(const std::string& source, const std::string& target) {
    return ::CopyFileW(Wide(source).c_str(), Wide(target).c_str(), FALSE) != 0;
}

bool DeleteFile(const std::string& path) {
    return ::DeleteFileW(Wide(path).c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return RenameOver(from.c_str(), to.c_str()) == 0;
}

// Written through, so that the new name is on disk when the call returns,
// as a staged file's content is.
int RenameOver(const char* from, const char* to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : -1;
}

std::string RealPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(Wide(path), error);
    return error ? std::string() : NarrowPath(real.native());
}

// A new file takes its permissions from its folder, as the old one did.
bool TakeOwnerAndMode(TNativeFile, TNativeFile original) {
    return ::GetFileType(reinterpret_cast<HANDLE>(original)) == FILE_TYPE_DISK;
}

bool DeleteEmptyDirectory(const std::string& path) {
    return ::RemoveDirectoryW(Wide(path).c_str()) != 0;
}

void DeleteDirectory(const std::string& path) {
    const std::filesystem::path folder(Wide(path));
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return;
    std::filesystem::remove_all(folder, error);
}

bool CreateDirectory(const std::string& path) {
    return ::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

std::string HomeDirectory() {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0')
        return NarrowPath(profile);
    return "C:";
}

std::string SystemHostsDir() {
    const wchar_t* root = ::_wgetenv(L"SystemRoot");
    return (root != nullptr && *root != L'\0' ? NarrowPath(root) : std::string("C:/Windows")) +
           "/System32/drivers/etc/";
}

// Windows takes a file's permissions from its folder and what runs from its name.
void GiveInstalledMode(TNativeFile, const std::string&) {}

}  // namespace quarnel
