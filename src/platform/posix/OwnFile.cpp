#include "platform/OwnFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/FileSys.h"

namespace quarnel {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
    throw EInOutError("\"" + path + "\" " + cause);
}

[[noreturn]] void RefuseSpecial(const std::string& path) {
    Refuse(path, "is a FIFO, device or socket, not the program's own file; remove it");
}

// Removes what stands at path unless it is of the kind wanted: a link goes
// (never followed), and so does a folder where a file belongs or a file
// where a folder belongs. False when nothing is left there.
// The name itself: a trailing separator would have the system look through a link.
std::string Bare(std::string name) {
    while (name.size() > 1 && (name.back() == '/')) name.pop_back();
    return name;
}

bool KeepIfKind(const std::string& path, bool folder) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        Refuse(path, "cannot be looked at. " + SysErrorMessage(errno));
    }
    if (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) return true;
    if (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) RefuseSpecial(path);
    if (S_ISDIR(info.st_mode)) DeleteDirectory(path);
    else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Refuse(path, "is in the way and cannot be removed. " + SysErrorMessage(errno));
    return false;
}

}  // namespace

FileHandle OpenOwnFile(const std::string& named, TOwnFileUse use) {
    const std::string path = Bare(named);
    const bool present = KeepIfKind(path, false);
    if (use == TOwnFileUse::Read && !present) return {};
    int flags = O_RDONLY;
    switch (use) {
        case TOwnFileUse::Read: break;
        case TOwnFileUse::Append: flags = O_RDWR | O_CREAT | O_APPEND; break;
        case TOwnFileUse::Lock: flags = O_RDWR | O_CREAT; break;
        case TOwnFileUse::Continue: flags = O_WRONLY | O_CREAT; break;
        case TOwnFileUse::Replace: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    // Whatever took the name since it was looked at is not followed and
    // cannot hold the open.
    FileHandle file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!file) Refuse(path, "cannot be opened. " + SysErrorMessage(errno));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) Refuse(path, "cannot be looked at. " + SysErrorMessage(errno));
    if (!S_ISREG(info.st_mode)) RefuseSpecial(path);
    ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

void RefuseSpecialFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        Refuse(path, "is a FIFO, device or socket, not a file to read; remove it");
}

void MakeOwnFolder(const std::string& named) {
    const std::string path = Bare(named);
    if (KeepIfKind(path, true)) return;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Refuse(path, "cannot be created. " + SysErrorMessage(errno));
    if (!KeepIfKind(path, true)) Refuse(path, "is taken by something else as it is created");
}

}  // namespace quarnel
