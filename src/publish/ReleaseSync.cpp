/*
 * Brings a destination folder or bucket up to a built release folder. The constructor checks the
 * release and the destination before anything is written. Run holds the release's folder lock
 * (and, for a folder, the destination's lock too) and picks the store. Sync compares the store's
 * listing with the release to build one publication, with content, manifest, signature and
 * removals, and hands it to PublishInOrder, which fixes the order they land in. A progress bar
 * counts each file as it is put, and a failure before the manifest lands gets a note that the old
 * release still stands.
 */
#include "publish/ReleaseSync.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/FileStamp.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "publish/BuildState.h"
#include "publish/Compressor.h"
#include "publish/ProgressBar.h"
#include "publish/ReleaseStore.h"
#include "publish/S3Store.h"
#include "publish/ServedHeaders.h"
#include "release/ReleaseNames.h"
#include "text/Translate.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// Puts at once into a bucket: each waits on the network far more than on
// this machine.
constexpr unsigned kBucketLanes = 8;

// One sync: built once per SyncRelease call and run once; step_ is a reference, so the caller's
// callback must outlive it.
class TReleaseSync {
public:
    TReleaseSync(const std::string& releaseDir, const std::string& dest, const TSyncStep& step,
                 const TS3Options& s3)
        : step_(step) {
        std::error_code error;
        // canonical resolves links and fails for a missing path, so the inside check below
        // compares real locations.
        release_ = PathText(fs::canonical(FsPath(releaseDir), error));
        if (error || !fs::is_directory(FsPath(release_), error))
            throw Exception(releaseDir + ": " + Tr("is not a folder"));
        if (!FileExists(release_ + "/" + kManifestArchiveName))
            throw Exception(releaseDir + ": " +
                            Tr("holds no %1; build a release into it first", {kManifestArchiveName}));
        if (dest.starts_with("s3://")) {
            // A bucket cannot lie inside the release folder, so it skips the inside check and the
            // dest_ path.
            bucket_.emplace(ResolveS3Location(dest, s3));
            return;
        }
        // weakly_canonical accepts a destination that does not exist yet; Run creates it.
        dest_ = PathText(fs::weakly_canonical(FsPath(dest), error));
        if (error) throw Exception(dest + ": " + error.message());
        // Content walks the release recursively, so a destination inside it would have its own
        // copies listed as release files on the next sync.
        if (dest_ == release_ || IsBelow(dest_, release_))
            throw Exception(dest + ": " + Tr("lies inside the release folder %1", {releaseDir}));
    }

    TSyncSummary Run() {
        const auto start = std::chrono::steady_clock::now();
        // No build changes the release while it is copied.
        const TFolderLock releaseLock(release_);
        TSyncSummary summary;
        if (bucket_) {
            TS3Store store(*bucket_, kBucketLanes);
            summary = Sync(store);
        } else {
            if (!ForceDirectories(dest_)) throw EInOutError("Cannot create folder \"" + dest_ + "\".");
            // No other sync or build writes the destination.
            const TFolderLock destLock(dest_);
            SweepStaged(dest_);
            TFolderStore store(
                dest_, [&] { return destLock.FlushFileSystem(); }, [&] { return destLock.FlushEntries(); });
            summary = Sync(store);
        }
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return summary;
    }

private:
    TSyncSummary Sync(TReleaseStore& store) {
        const std::map<std::string, TStoredFile> listing = store.List();
        TPublication publication;
        // Content and manifest are checked against the same listing, but the manifest goes through
        // the tail so it lands only after every content file is in place.
        publication.content = NotHeld(store, listing, Content());
        TPublishTail tail;
        // The loop runs at most once; tail.manifest stays empty when the destination already holds
        // this manifest.
        for (TPut& put : NotHeld(store, listing, {Source(kManifestArchiveName)})) tail.manifest = put;
        if (FileExists(release_ + "/" + kSignatureName)) {
            for (TPut& put : NotHeld(store, listing, {Source(kSignatureName)})) tail.signature = put;
        } else {
            // A release without a signature removes the destination's only if the listing shows
            // one there.
            tail.removeSignature = listing.contains(kSignatureName);
        }
        // Only names this tool writes are looked at; whatever else the
        // destination holds stays.
        for (const auto& [path, stored] : listing)
            if (IsContentNamed(path) && !FileExists(release_ + "/" + path)) tail.removals.push_back(path);
        // The tail lives until Sync returns, and PublishInOrder calls this lambda before then, so
        // capturing by reference holds.
        publication.tail = [&] { return tail; };

        // The totals count only puts, never removals. For example, three content files of 10, 20
        // and 30 bytes plus a new manifest of 5 give 4 files and 65 bytes.
        int64_t bytes = 0;
        for (const TPut& put : publication.content) bytes += put.stamp.size;
        if (tail.manifest) bytes += tail.manifest->stamp.size;
        if (tail.signature) bytes += tail.signature->stamp.size;
        const auto files = static_cast<int64_t>(publication.content.size() + (tail.manifest ? 1 : 0) +
                                                (tail.signature ? 1 : 0));
        TProgressBar progress(files, bytes);
        bool published = false;
        const TSyncStep step = [&](const std::string& path, bool removed) {
            // The manifest's step is reported only after its put has returned, so published marks
            // the point past which the note below would be false.
            if (path == kManifestArchiveName) published = true;
            if (step_) step_(path, removed);
        };
        TPublishCounts counts;
        try {
            counts = PublishInOrder(store, publication, step, [&](int64_t size) {
                progress.AddFiles(1);
                progress.AddBytes(size);
            });
        } catch (const ES3Error& e) {
            // Once the manifest has gone up, the destination already names the new release, so the
            // error passes unchanged.
            if (published) throw;
            throw ES3Error(e.Message() + "\n" +
                               Tr("The bucket's manifest was left as it was: launchers keep the release it names. "
                                  "Sync again once this is put right."),
                           e.Status(), e.Code());
        }
        TSyncSummary summary;
        summary.copied = counts.put;
        summary.bytes = counts.bytes;
        summary.removed = counts.removed;
        return summary;
    }

    TPut Source(const std::string& path) const {
        // The stamp is taken when the list is made; a folder store checks it again after copying,
        // so a file that changed in between is refused.
        return {path, release_ + "/" + path, StampOfPath(release_ + "/" + path), nullptr};
    }

    // The release's files but its manifest and signature and the build's own.
    std::vector<TPut> Content() const {
        std::vector<TPut> files;
        std::error_code error;
        fs::recursive_directory_iterator it(FsPath(release_), error), end;
        for (; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
            const std::string path = PathText(it->path().lexically_relative(FsPath(release_)));
            // Manifest and signature go through the tail; the build's state file and staged
            // temporaries are never published.
            if (path == kManifestArchiveName || path == kSignatureName || path == kStateFileName ||
                path.ends_with(kStagedSuffix))
                continue;
            files.push_back(Source(path));
        }
        if (error) throw EInOutError("Cannot list \"" + release_ + "\". " + error.message());
        return files;
    }

    const TSyncStep& step_;
    std::string release_;
    std::string dest_;
    std::optional<TS3Location> bucket_;
};

}  // namespace

TSyncSummary SyncRelease(const std::string& releaseDir, const std::string& dest, const TSyncStep& step,
                         const TS3Options& s3) {
    return TReleaseSync(releaseDir, dest, step, s3).Run();
}

}  // namespace quarnel
