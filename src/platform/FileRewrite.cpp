#include "platform/FileRewrite.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

namespace quarnel {

namespace {

// A staged file for target: in stagingDir when given, else beside target.
std::string StagedName(const std::string& target, const std::string& stagingDir) {
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string folder = stagingDir.empty() ? target.substr(0, slash + 1) : stagingDir;
    return TStagedFile::UniqueName(folder + name + ".new-");
}

}  // namespace

TFileRewrite::TFileRewrite(const std::string& fileName, std::string stagingDir, TStagedFile::TRenameFunction rename)
    : fileName_(fileName),
      stagingDir_(std::move(stagingDir)),
      rename_(rename),
      file_(::open(fileName.c_str(), O_WRONLY | O_CLOEXEC)) {
    if (!file_) Fail("open", errno);
}

void TFileRewrite::Commit(std::string_view content) {
    if (!ReplaceByRename(content)) WriteInPlace(content);
}

void TFileRewrite::Create(const std::string& fileName, std::string_view content, const std::string& stagingDir) {
    try {
        TStagedFile staged(fileName, StagedName(fileName, stagingDir));
        staged.Write(content.data(), content.size());
        staged.Commit(true);
    } catch (const EStreamError& e) {
        throw EInOutError(e.Message());
    }
}

bool TFileRewrite::ReplaceByRename(std::string_view content) {
    struct stat old {};
    if (::fstat(file_.Get(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
    // The new file takes the place of the real one, so that a link to it stays a link.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(fileName_.c_str(), nullptr), &std::free);
    if (!real) return false;
    std::optional<TStagedFile> staged;
    try {
        staged.emplace(real.get(), StagedName(real.get(), stagingDir_));
    } catch (const EFCreateError&) {
        return false;
    }

    struct stat fresh {};
    if (::fstat(staged->Handle(), &fresh) != 0) return false;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        ::fchown(staged->Handle(), old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(staged->Handle(), old.st_mode & 07777) != 0) return false;

    try {
        staged->Write(content.data(), content.size());
        return staged->TryCommit(true, rename_);
    } catch (const Exception&) {
        Fail("write", errno);
    }
}

void TFileRewrite::WriteInPlace(std::string_view content) {
    if (::ftruncate(file_.Get(), 0) != 0 || ::lseek(file_.Get(), 0, SEEK_SET) != 0 || !WriteAll(file_.Get(), content) ||
        ::fsync(file_.Get()) != 0)
        Fail("write", errno);
    if (!file_.Reset()) Fail("write", errno);
}

void TFileRewrite::Fail(const char* what, int error) const {
    throw EInOutError("Cannot " + std::string(what) + " file \"" + fileName_ + "\". " + SysErrorMessage(error));
}

}  // namespace quarnel
