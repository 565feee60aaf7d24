/*
 * POSIX versions of the file system helpers, built on stat, unlink, rename, chmod and
 * std::filesystem. Most helpers report failure as false, -1 or an empty string. GetCurrentDir,
 * SetCurrentDir and DiskFreeBytes raise EInOutError.
 */
#include "platform/FileSys.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

namespace quarnel {

std::string GetCurrentDir() {
    std::vector<char> buffer(4096);
    // The buffer doubles (4096, 8192, and so on) while the path does not fit.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw EInOutError("Cannot read the current folder: " + SysErrorMessage(errno));
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void SetCurrentDir(const std::string& path) {
    if (::chdir(path.c_str()) != 0)
        throw EInOutError("Cannot change to folder \"" + path + "\". " + SysErrorMessage(errno));
}

std::string ProgramPath() {
    std::error_code error;
    // The path comes from the /proc/self/exe link. The result is empty when the link cannot be
    // read.
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // Anything that exists and is not a folder counts, devices and FIFOs included.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSystemFile(const std::string& path) {
    struct stat info {};
    // The file must be regular, owned by root and not writable by group or others.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FileWritable(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

int64_t DiskFreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        throw EInOutError("Cannot tell the free space of \"" + folder + "\". " + SysErrorMessage(errno));
    // What is left to users other than root: the process is one of them.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool ForceDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // The error is ignored. Success is judged by whether the folder exists afterwards, so a folder
    // that already existed gives true.
    return DirectoryExists(path);
}

int64_t OpenFilesAllowed() {
    rlimit limit{};
    // This is the soft limit, and an unlimited one is reported as INT64_MAX.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
    return static_cast<int64_t>(limit.rlim_cur);
}

bool CopyFile(const std::string& source, const std::string& target) {
    std::error_code error;
    return std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
}

bool DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return RenameOver(from.c_str(), to.c_str()) == 0;
}

int RenameOver(const char* from, const char* to) {
    // On POSIX, rename replaces an existing target in a single step.
    return std::rename(from, to);
}

std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    // realpath allocates the result with malloc, and unique_ptr frees it. The result is empty when
    // the path does not resolve.
    return real ? std::string(real.get()) : std::string();
}

bool TakeOwnerAndMode(TNativeFile staged, TNativeFile original) {
    struct stat old {};
    if (::fstat(original, &old) != 0 || !S_ISREG(old.st_mode)) return false;
    struct stat fresh {};
    if (::fstat(staged, &fresh) != 0) return false;
    // fchown runs only when owner or group differ. It comes before fchmod because a change of
    // owner can clear set-user-ID bits, and fchmod sets them again.
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) && ::fchown(staged, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(staged, old.st_mode & 07777) == 0;
}

bool DeleteEmptyDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

void DeleteDirectory(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return;
    std::filesystem::remove_all(path, error);
}

bool CreateDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
    return "/";
}

std::string SystemHostsDir() {
    return "/etc/";
}

void GiveInstalledMode(TNativeFile staged, const std::string& destination) {
    mode_t mode;
    if (struct stat old {}; ::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // An existing regular file at the destination passes on its permission bits.
        mode = old.st_mode & 07777;
    } else {
        // The new file was made with the usual mode less the umask; a program
        // also gets execute wherever it may be read.
        struct stat made {};
        ::fstat(staged, &made);
        mode = made.st_mode & 07777;
        char magic[4] = {};
        const ssize_t got = ::pread(staged, magic, sizeof magic, 0);
        // A file counts as a program when it starts with "#!" or with the ELF header.
        const bool program = (got >= 2 && magic[0] == '#' && magic[1] == '!') ||
                             (got == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F');
        // Read bits shifted right by two become execute bits: 0644 gives 0755, and 0640 gives
        // 0750.
        if (program) mode |= (mode & 0444) >> 2;
    }
    ::fchmod(staged, mode);
}

}  // namespace quarnel
