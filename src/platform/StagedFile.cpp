#include "platform/StagedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"

namespace quarnel {

TStagedFile::TStagedFile(std::string target, std::string temporary)
    : target_(std::move(target)), temp_(std::move(temporary)) {
    handle_.Reset(::open(temp_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!handle_) throw EFCreateError("Cannot create file \"" + temp_ + "\". " + SysErrorMessage(errno));
    pending_ = true;
}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      handle_(std::move(other.handle_)),
      pending_(std::exchange(other.pending_, false)) {}

TStagedFile::~TStagedFile() {
    handle_.Reset();
    if (pending_) ::unlink(temp_.c_str());
}

std::string TStagedFile::UniqueName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void TStagedFile::Write(const void* data, size_t count) {
    if (!WriteAll(handle_.Get(), data, count))
        throw EWriteError("Cannot write file \"" + temp_ + "\". " + SysErrorMessage(errno));
}

void TStagedFile::Close(bool durable) {
    if (durable && ::fsync(handle_.Get()) != 0)
        throw EInOutError("Cannot flush file \"" + temp_ + "\". " + SysErrorMessage(errno));
    if (!handle_.Reset()) throw EInOutError("Cannot close file \"" + temp_ + "\". " + SysErrorMessage(errno));
}

void TStagedFile::Commit(bool durable) {
    if (!TryCommit(durable))
        throw EInOutError("Cannot rename \"" + temp_ + "\" to \"" + target_ + "\". " + SysErrorMessage(errno));
}

bool TStagedFile::TryCommit(bool durable, TRenameFunction rename) {
    if (handle_) Close(durable);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return false;
    pending_ = false;
    return true;
}

}  // namespace quarnel
