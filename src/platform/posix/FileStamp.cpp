/*
 * Turns stat results into TFileStamp values (size, modification and change times in nanoseconds,
 * inode) that show whether a file changed. It also sets a file's modification time.
 */
#include "platform/FileStamp.h"

#include <cerrno>
#include <sys/stat.h>
#include <time.h>

#include "platform/Exceptions.h"

namespace quarnel {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// Coarser than any clock tick of the file systems a release is built on.
constexpr int64_t kClockTickNs = 2 * kNsPerSecond;

int64_t Nanoseconds(const struct timespec& time) {
    // Seconds 2 and nanoseconds 5 give 2000000005.
    return int64_t{time.tv_sec} * kNsPerSecond + time.tv_nsec;
}

TFileStamp StampOf(const struct stat& info) {
    return {info.st_size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim), info.st_ino};
}

}  // namespace

TFileStamp StampOfHandle(TNativeFile fd, const std::string& fileName) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw EInOutError("Cannot read the status of \"" + fileName + "\". " + SysErrorMessage(errno));
    return StampOf(info);
}

TFileStamp StampOfPath(const std::string& path) {
    struct stat info {};
    // A missing or non-regular file gives an empty stamp. StampOfHandle raises an exception
    // instead.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return StampOf(info);
}

bool SetModifiedTime(TNativeFile fd, int64_t mtimeNs) {
    const struct timespec times[2] = {
        {0, UTIME_OMIT},  // the access time stays
        {static_cast<time_t>(mtimeNs / kNsPerSecond), static_cast<long>(mtimeNs % kNsPerSecond)}};
    return ::futimens(fd, times) == 0;
}

bool ChangedJustNow(const TFileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // True when the change time is under 2 s before now. A later write within the same clock tick
    // could then leave the stamp unchanged.
    return Nanoseconds(now) - stamp.ctimeNs < kClockTickNs;
}

}  // namespace quarnel
