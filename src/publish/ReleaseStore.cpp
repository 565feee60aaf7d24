#include "publish/ReleaseStore.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "platform/PathText.h"
#include "publish/Compressor.h"
#include "publish/Parallel.h"
#include "release/ReleaseNames.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr size_t kPiece = 1 << 20;

}  // namespace

bool SameFile(const TFileStamp& source, const TFileStamp& dest) {
    if (!dest.IsSet() || dest.size != source.size) return false;
    if (dest.mtimeNs == source.mtimeNs) return true;
    return dest.mtimeNs % kNsPerSecond == 0 && dest.mtimeNs / kNsPerSecond == source.mtimeNs / kNsPerSecond;
}

TPublishCounts PublishInOrder(TReleaseStore& store, const TPublication& publication, const TPublishStep& step,
                              const std::function<void(int64_t)>& bytesDone) {
    TPublishCounts counts;
    std::mutex mutex;
    const auto put = [&](const TPut& file, bool durable) {
        store.Put(file, durable);
        const std::lock_guard lock(mutex);
        ++counts.put;
        counts.bytes += file.stamp.size;
        if (bytesDone) bytesDone(file.stamp.size);
        if (step) step(file.path, false);
    };
    ParallelFor(publication.content.size(), store.Lanes(),
                [&](size_t i) { put(publication.content[i], false); });
    const TPublishTail tail = publication.tail ? publication.tail() : TPublishTail{};
    if (tail.manifest || tail.signature || tail.removeSignature) {
        // Everything the manifest lists is lasting before the manifest can
        // be, also what an interrupted run put.
        store.Settle();
        // The manifest first, then its signature. A launcher fetches them in
        // that order, so one that comes between the two gets the new manifest
        // with the old signature, whose digest names the old manifest: it
        // tells the pair does not belong together and fetches both again.
        if (tail.manifest) put(*tail.manifest, true);
        if (tail.signature) put(*tail.signature, true);
        else if (tail.removeSignature && store.Remove(kSignatureName) && step)
            step(kSignatureName, true);
        // The release is published once the renames are lasting.
        store.SettleEntries();
    }
    // Only once no manifest there names them any more.
    for (const std::string& path : tail.removals) {
        if (!store.Remove(path)) continue;
        ++counts.removed;
        if (step) step(path, true);
    }
    return counts;
}

std::vector<TPut> NotHeld(const TReleaseStore& store, const std::map<std::string, TStoredFile>& listing,
                          std::vector<TPut> puts) {
    std::vector<char> held(puts.size(), 0);
    // Telling may read each file whole (a bucket's digests): on every core.
    ParallelFor(puts.size(), CoreCount(), [&](size_t i) {
        const auto found = listing.find(puts[i].path);
        held[i] = found != listing.end() && store.Holds(puts[i], found->second);
    });
    std::vector<TPut> missing;
    for (size_t i = 0; i < puts.size(); ++i)
        if (!held[i]) missing.push_back(std::move(puts[i]));
    return missing;
}

TFolderStore::TFolderStore(std::string root, std::function<bool()> flushFiles, std::function<bool()> flushEntries,
                           bool pruneFolders)
    : root_(std::move(root)),
      flushFiles_(std::move(flushFiles)),
      flushEntries_(std::move(flushEntries)),
      pruneFolders_(pruneFolders) {}

std::map<std::string, TStoredFile> TFolderStore::List() {
    std::map<std::string, TStoredFile> files;
    std::error_code error;
    fs::recursive_directory_iterator it(FsPath(root_), error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
        const std::string path = PathText(it->path().lexically_relative(FsPath(root_)));
        const TFileStamp stamp = StampOfPath(root_ + "/" + path);
        if (stamp.IsSet()) files[path] = {stamp.size, std::to_string(stamp.mtimeNs)};
    }
    if (error) throw EInOutError("Cannot list \"" + root_ + "\". " + error.message());
    return files;
}

bool TFolderStore::Holds(const TPut& put, const TStoredFile&) const {
    return SameFile(put.stamp, StampOfPath(root_ + "/" + put.path));
}

void TFolderStore::Put(const TPut& put, bool durable) {
    if (put.staged != nullptr) {
        put.staged->Commit(durable);
        return;
    }
    int64_t size = 0;
    const FileHandle in = OpenRegularFile(put.source, size);
    if (!in) throw EFOpenError("Cannot open file \"" + put.source + "\". " + SysErrorMessage(LastError()));
    TStagedFile staged = StageBeside(root_ + "/" + put.path);
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    for (int64_t got; (got = ReadFull(in.Get(), piece.get(), kPiece)) != 0;) {
        if (got < 0) throw EReadError("Cannot read file \"" + put.source + "\". " + SysErrorMessage(LastError()));
        staged.Write(piece.get(), static_cast<size_t>(got));
    }
    // The time the copy carries must be that of the bytes it holds.
    if (put.stamp.IsSet()) {
        if (StampOfHandle(in.Get(), put.source) != put.stamp)
            throw EInOutError("\"" + put.source + "\" changed while it was being copied; sync again.");
        if (!SetModifiedTime(staged.Handle(), put.stamp.mtimeNs))
            throw EInOutError("Cannot set the time of \"" + staged.Temporary() + "\". " +
                              SysErrorMessage(LastError()));
    }
    staged.Commit(durable);
}

bool TFolderStore::Remove(const std::string& path) {
    // One that cannot be removed is left for the next run, as a file the
    // release does not name harms no launcher.
    const std::string full = root_ + "/" + path;
    if (!FileExists(full) || !DeleteFile(full)) return false;
    if (pruneFolders_) {
        for (std::string dir = ExtractFileDir(full); dir.size() > root_.size(); dir = ExtractFileDir(dir))
            if (!DeleteEmptyDirectory(dir)) break;
    }
    return true;
}

void TFolderStore::Settle() {
    if (flushFiles_ && !flushFiles_())
        throw EInOutError("Cannot flush \"" + root_ + "\". " + SysErrorMessage(LastError()));
}

void TFolderStore::SettleEntries() {
    if (flushEntries_) flushEntries_();
}

}  // namespace quarnel
