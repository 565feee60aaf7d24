#include "platform/FileStamp.h"

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

constexpr int64_t kNsPerTick = 100;
// Coarser than any clock tick of the file systems a release is built on.
constexpr int64_t kClockTickNs = 2'000'000'000;

// The system counts 100 ns ticks from 1601; in nanoseconds from then today's
// dates overflow 64 bits, from 1970 (as on POSIX) they fit until 2262.
constexpr int64_t kTicksBefore1970 = 116'444'736'000'000'000;

int64_t Nanoseconds(int64_t ticks) {
    return (ticks - kTicksBefore1970) * kNsPerTick;
}

int64_t Nanoseconds(const FILETIME& time) {
    return Nanoseconds(static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime));
}

TFileStamp StampOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return {};
    // The change time moves with every write and rename, as a ctime does.
    return {(int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, Nanoseconds(info.ftLastWriteTime),
            Nanoseconds(basic.ChangeTime.QuadPart), (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

TFileStamp StampOfHandle(TNativeFile fd, const std::string& fileName) {
    const TFileStamp stamp = StampOf(reinterpret_cast<HANDLE>(fd));
    if (!stamp.IsSet())
        throw EInOutError("Cannot read the status of \"" + fileName + "\". " + SysErrorMessage(LastError()));
    return stamp;
}

TFileStamp StampOfPath(const std::string& path) {
    int64_t size = 0;
    const FileHandle file = OpenRegularFile(path, size);
    return file ? StampOf(reinterpret_cast<HANDLE>(file.Get())) : TFileStamp{};
}

bool SetModifiedTime(TNativeFile fd, int64_t mtimeNs) {
    const uint64_t ticks = static_cast<uint64_t>(mtimeNs / kNsPerTick + kTicksBefore1970);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ::SetFileTime(reinterpret_cast<HANDLE>(fd), nullptr, nullptr, &time) != 0;
}

bool ChangedJustNow(const TFileStamp& stamp) {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return Nanoseconds(now) - stamp.ctimeNs < kClockTickNs;
}

}  // namespace quarnel
