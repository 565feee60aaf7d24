#include "publish/Compressor.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "platform/OwnFile.h"
#include "support/BZip2.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"

namespace quarnel {

namespace {

constexpr int kLevel = 9;
constexpr size_t kPiece = 1 << 20;

}  // namespace

// libbz2 asks for the same few blocks, 7 MB together at level 9, for every
// stream. A compressor takes a cache that an earlier one left, so that their
// pages are not faulted in and cleared again for every file, which for small
// files is a large share of the work.
class TBlockCache {
public:
    TBlockCache() = default;
    TBlockCache(const TBlockCache&) = delete;
    TBlockCache& operator=(const TBlockCache&) = delete;
    ~TBlockCache() {
        for (const TBlock& block : blocks_) std::free(block.memory);
    }

    void* Take(size_t size) {
        for (TBlock& block : blocks_) {
            if (!block.taken && block.size == size) {
                block.taken = true;
                return block.memory;
            }
        }
        void* memory = std::malloc(size);
        if (memory == nullptr) return nullptr;
        blocks_.push_back({memory, size, true});
        return memory;
    }

    void Give(void* memory) {
        for (TBlock& block : blocks_) {
            if (block.memory == memory) block.taken = false;
        }
    }

private:
    struct TBlock {
        void* memory;
        size_t size;
        bool taken;
    };
    std::vector<TBlock> blocks_;
};

namespace {

// The caches no compressor holds: as many as ran at once. Not kept per
// thread: mingw's runtime frees a thread's storage before it runs the
// destructors of its thread_local objects.
class TIdleCaches {
public:
    std::unique_ptr<TBlockCache> Take() {
        const std::lock_guard lock(mutex_);
        if (idle_.empty()) return std::make_unique<TBlockCache>();
        std::unique_ptr<TBlockCache> cache = std::move(idle_.back());
        idle_.pop_back();
        return cache;
    }
    void Give(std::unique_ptr<TBlockCache> cache) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(cache));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<TBlockCache>> idle_;
};

TIdleCaches& IdleCaches() {
    static TIdleCaches caches;
    return caches;
}

void* CacheAlloc(void* cache, int items, int size) {
    if (items < 0 || size < 0) return nullptr;
    return static_cast<TBlockCache*>(cache)->Take(static_cast<size_t>(items) * static_cast<size_t>(size));
}

void CacheFree(void* cache, void* memory) {
    static_cast<TBlockCache*>(cache)->Give(memory);
}

// The bytes of fd as a stream, digested and handed to an archive as they
// are read, so that one read of a file serves every form made of it.
class TPassingReader : public TStream {
public:
    TPassingReader(TNativeFile fd, const std::string& fileName, TBZCompressor* archive, const TReadProgress& progress)
        : fd_(fd), fileName_(fileName), archive_(archive), progress_(progress) {
        DigestInit(md5_);
    }

    int32_t Read(void* buffer, int32_t count) override {
        const int64_t n = ReadSome(fd_, buffer, static_cast<size_t>(count));
        if (n < 0) throw EReadError("Cannot read file \"" + fileName_ + "\". " + SysErrorMessage(LastError()));
        DigestUpdate(md5_, buffer, static_cast<uint32_t>(n));
        strong_.Update(buffer, static_cast<size_t>(n));
        size_ += n;
        if (archive_ != nullptr) archive_->Write(buffer, static_cast<size_t>(n));
        if (progress_ && n > 0) progress_(n);
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }

    // Reads what is left, for the forms that take no stream.
    void ReadToEnd() {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
        while (Read(buffer.get(), static_cast<int32_t>(kPiece)) > 0) {
        }
    }

    TContent Content() {
        TContent content;
        DigestFinal(md5_, content.digest);
        content.strong = strong_.Hex();
        content.size = size_;
        return content;
    }

private:
    TNativeFile fd_;
    const std::string& fileName_;
    TBZCompressor* archive_;
    const TReadProgress& progress_;
    DigestContext md5_;
    TStrongDigest strong_;
    int64_t size_ = 0;
};

}  // namespace

TStagedFile StageBeside(const std::string& target) {
    ForceDirectories(ExtractFileDir(target));
    return TStagedFile(target, target + std::string(kStagedSuffix));
}

void SweepStaged(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(FsPath(folder), error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const std::string name = PathText(it->path());
        if (name.ends_with(kStagedSuffix) && it->is_regular_file(ignored)) DeleteFile(name);
    }
}

TBZCompressor::TBZCompressor(TStagedFile& target)
    : target_(target), cache_(IdleCaches().Take()), out_(std::make_unique_for_overwrite<char[]>(kPiece)) {
    record_.bzalloc = CacheAlloc;
    record_.bzfree = CacheFree;
    record_.opaque = cache_.get();
    if (const int code = BZ2_bzCompressInit(&record_, kLevel, 0, 0); code != BZ_OK) {
        IdleCaches().Give(std::move(cache_));
        throw EBZCompressionError("bzip2 compression cannot start: error " + std::to_string(code));
    }
}

TBZCompressor::~TBZCompressor() {
    BZ2_bzCompressEnd(&record_);
    IdleCaches().Give(std::move(cache_));
}

void TBZCompressor::Write(const void* data, size_t count) {
    record_.next_in = const_cast<char*>(static_cast<const char*>(data));
    record_.avail_in = static_cast<unsigned>(count);
    while (record_.avail_in > 0) Step(BZ_RUN, BZ_RUN_OK);
}

void TBZCompressor::Finish() {
    Step(BZ_FINISH, BZ_STREAM_END);
}

// Runs libbz2 with action until it answers expected, writing out what it
// makes; BZ_FINISH_OK in between means it has more to give.
void TBZCompressor::Step(int action, int expected) {
    for (;;) {
        record_.next_out = out_.get();
        record_.avail_out = kPiece;
        const int code = BZ2_bzCompress(&record_, action);
        if (code != expected && code != BZ_FINISH_OK)
            throw EBZCompressionError("bzip2 compression failed: error " + std::to_string(code));
        target_.Write(out_.get(), kPiece - record_.avail_out);
        if (code == expected) return;
    }
}

TContent CompressHandle(TNativeFile fd, const std::string& fileName, TStagedFile* archive, TStagedFile* copy,
                        const TReadProgress& progress) {
    std::optional<TBZCompressor> compressor;
    if (archive != nullptr) compressor.emplace(*archive);
    TPassingReader reader(fd, fileName, compressor ? &*compressor : nullptr, progress);
    if (copy != nullptr) {
        TWriteSink target([copy](const char* data, size_t count) { copy->Write(data, count); });
        CompressZstd(reader, target, kCopyLevel);
    } else {
        reader.ReadToEnd();
    }
    if (compressor) compressor->Finish();
    return reader.Content();
}

TContent DigestHandle(TNativeFile fd, const std::string& fileName) {
    return CompressHandle(fd, fileName, nullptr, nullptr, {});
}

std::string UnpackedCopy(const std::string& path) {
    RefuseSpecialFile(path);
    TFileStream file(path, fmOpenRead);
    std::string content;
    TWriteSink sink([&content](const char* data, size_t count) { content.append(data, count); });
    CopyZstdUnpacked(file, sink);
    return content;
}

void CompressText(const std::string& text, TStagedFile& target) {
    TBZCompressor compressor(target);
    compressor.Write(text.data(), text.size());
    compressor.Finish();
}

}  // namespace quarnel
