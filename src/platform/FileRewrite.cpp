/*
 * Replaces a file's content either by writing a staged file and renaming it over the real path,
 * or, when that route is refused, by truncating and rewriting the file through the handle the
 * constructor opened. Commit tries ReplaceByRename first and falls back to WriteInPlace; every
 * failure ends in Fail, which raises EInOutError.
 */
#include "platform/FileRewrite.h"

#include <optional>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

namespace quarnel {

namespace {

// A staged file for target: in stagingDir when given, else beside target.
std::string StagedName(const std::string& target, const std::string& stagingDir) {
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // For "a/b/c.txt" the name is "c.txt" and the folder "a/b/", or stagingDir when given; with no
    // "/", slash + 1 wraps from npos to 0 and the folder is empty.
    const std::string folder = stagingDir.empty() ? target.substr(0, slash + 1) : stagingDir;
    return TStagedFile::UniqueName(folder + name + ".new-");
}

}  // namespace

TFileRewrite::TFileRewrite(const std::string& fileName, std::string stagingDir, TStagedFile::TRenameFunction rename)
    : fileName_(fileName),
      stagingDir_(std::move(stagingDir)),
      rename_(rename),
      file_(OpenFile(fileName, TOpenMode::Write)) {
    if (!file_) Fail("open", LastError());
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
    // The new file takes the place of the real one, so that a link to it stays a link.
    const std::string real = RealPath(fileName_);
    if (real.empty()) return false;
    std::optional<TStagedFile> staged;
    try {
        staged.emplace(real, StagedName(real, stagingDir_));
    } catch (const EFCreateError&) {
        // A folder that takes no new file is no error here: Commit then writes in place.
        return false;
    }
    if (!TakeOwnerAndMode(staged->Handle(), file_.Get())) return false;
    // Windows renames nothing over a file that is held open.
    file_.Reset();
    try {
        staged->Write(content.data(), content.size());
        if (staged->TryCommit(true, rename_)) return true;
    } catch (const Exception&) {
        Fail("write", LastError());
    }
    // The rename was refused, so the handle given up above is opened again for WriteInPlace.
    file_ = OpenFile(fileName_, TOpenMode::Write);
    if (!file_) Fail("open", LastError());
    return false;
}

void TFileRewrite::WriteInPlace(std::string_view content) {
    if (!Truncate(file_.Get()) || !WriteAll(file_.Get(), content) || !FlushFile(file_.Get()))
        Fail("write", LastError());
    // Closing is checked as part of the write, so an error reported at close raises too.
    if (!file_.Reset()) Fail("write", LastError());
}

void TFileRewrite::Fail(const char* what, int error) const {
    throw EInOutError("Cannot " + std::string(what) + " file \"" + fileName_ + "\". " + SysErrorMessage(error));
}

}  // namespace quarnel
