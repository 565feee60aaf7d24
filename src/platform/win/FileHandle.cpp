#include "platform/FileHandle.h"

#include <windows.h>

#include <algorithm>

#include "platform/win/WideText.h"

namespace quarnel {

namespace {

// One call moves at most what a DWORD counts.
DWORD Piece(size_t count) {
    return static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
}

}  // namespace

bool FileHandle::Reset(TNativeFile fd) {
    bool closed = true;
    if (fd_ != kNoFile) closed = ::CloseHandle(reinterpret_cast<HANDLE>(fd_)) != 0;
    fd_ = fd;
    return closed;
}

FileHandle OpenFile(const std::string& path, TOpenMode mode) {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = CREATE_ALWAYS;
    switch (mode) {
        case TOpenMode::Read: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
        case TOpenMode::Write: access = GENERIC_WRITE; disposition = OPEN_EXISTING; break;
        case TOpenMode::Create: break;
        // A new file under a user's folder inherits an ACL that keeps other
        // users out.
        case TOpenMode::CreateNew:
        case TOpenMode::CreateSecret: disposition = CREATE_NEW; break;
        case TOpenMode::Append: access = FILE_APPEND_DATA; disposition = OPEN_ALWAYS; break;
        case TOpenMode::Continue: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    }
    // Others may read, write, rename and delete alongside, as on POSIX; the
    // share modes that refuse them belong to TFileStream and TFileLock.
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return FileHandle(reinterpret_cast<TNativeFile>(handle));
}

FileHandle OpenRegularFile(const std::string& path, int64_t& size) {
    FileHandle file = OpenFile(path, TOpenMode::Read);
    const auto handle = reinterpret_cast<HANDLE>(file.Get());
    LARGE_INTEGER length{};
    if (!file || ::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &length)) return {};
    size = length.QuadPart;
    return file;
}

int64_t ReadSome(TNativeFile fd, void* buffer, size_t count) {
    DWORD n = 0;
    // A pipe whose writer has gone has ended, as a file at its end.
    if (!::ReadFile(reinterpret_cast<HANDLE>(fd), buffer, Piece(count), &n, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return n;
}

int64_t WriteSome(TNativeFile fd, const void* data, size_t count) {
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(fd), data, Piece(count), &n, nullptr)) return -1;
    if (n == 0) {
        ::SetLastError(ERROR_DISK_FULL);
        return -1;
    }
    return n;
}

bool Truncate(TNativeFile fd) {
    return Rewind(fd) && ::SetEndOfFile(reinterpret_cast<HANDLE>(fd)) != 0;
}

bool FlushFile(TNativeFile fd) {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(fd)) != 0;
}

bool Rewind(TNativeFile fd) {
    return Seek(fd, 0);
}

bool Seek(TNativeFile fd, int64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(fd), position, nullptr, FILE_BEGIN) != 0;
}

}  // namespace quarnel
