/*
 * Writes go to the temporary file, and TryCommit renames it over the target. pending_ records that
 * the temporary still exists under its own name, so the destructor can delete it when no commit
 * happened. Commit is TryCommit that raises an exception on failure.
 */
#include "platform/StagedFile.h"

#include <atomic>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"

namespace quarnel {

TStagedFile::TStagedFile(std::string target, std::string temporary)
    : target_(std::move(target)), temp_(std::move(temporary)) {
    handle_ = OpenFile(temp_, TOpenMode::Create);
    if (!handle_) throw EFCreateError("Cannot create file \"" + temp_ + "\". " + SysErrorMessage(LastError()));
    // pending_ is set only after the create succeeds, so a failed construction never deletes a
    // file it did not make.
    pending_ = true;
}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      handle_(std::move(other.handle_)),
      pending_(std::exchange(other.pending_, false)) {}

TStagedFile::~TStagedFile() {
    // The handle is closed before the file is deleted.
    handle_.Reset();
    if (pending_) DeleteFile(temp_);
}

std::string TStagedFile::UniqueName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    // The atomic counter gives each thread a distinct number: prefix "tmp" in process 1234 yields
    // "tmp1234-0", then "tmp1234-1".
    return prefix + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++);
}

void TStagedFile::Write(const void* data, size_t count) {
    if (!WriteAll(handle_.Get(), data, count))
        throw EWriteError("Cannot write file \"" + temp_ + "\". " + SysErrorMessage(LastError()));
}

void TStagedFile::Close(bool durable) {
    if (durable && !FlushFile(handle_.Get()))
        throw EInOutError("Cannot flush file \"" + temp_ + "\". " + SysErrorMessage(LastError()));
    if (!handle_.Reset()) throw EInOutError("Cannot close file \"" + temp_ + "\". " + SysErrorMessage(LastError()));
}

void TStagedFile::Commit(bool durable) {
    if (!TryCommit(durable))
        throw EInOutError("Cannot rename \"" + temp_ + "\" to \"" + target_ + "\". " + SysErrorMessage(LastError()));
}

bool TStagedFile::TryCommit(bool durable, TRenameFunction rename) {
    // A handle already closed by an explicit Close is not closed again.
    if (handle_) Close(durable);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return false;
    // Once renamed, the temporary name no longer exists, so the destructor must not delete
    // anything under it.
    pending_ = false;
    return true;
}

}  // namespace quarnel
