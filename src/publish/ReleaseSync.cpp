#include "publish/ReleaseSync.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileLock.h"
#include "platform/FileStamp.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "publish/BuildState.h"
#include "publish/Compressor.h"
#include "publish/ProgressBar.h"
#include "release/ReleaseNames.h"
#include "text/Translate.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr size_t kPiece = 1 << 20;

struct TSourceFile {
    std::string path;  // relative, "/" between folders
    TFileStamp stamp;
};

// Whether dest's copy has the size and modification time of the source's. A
// destination whose file system keeps whole seconds only (some network
// mounts) has the source's time cut to them, and counts as the same.
bool SameFile(const TFileStamp& source, const TFileStamp& dest) {
    if (!dest.IsSet() || dest.size != source.size) return false;
    if (dest.mtimeNs == source.mtimeNs) return true;
    return dest.mtimeNs % kNsPerSecond == 0 && dest.mtimeNs / kNsPerSecond == source.mtimeNs / kNsPerSecond;
}

class TReleaseSync {
public:
    TReleaseSync(const std::string& releaseDir, const std::string& dest, const TSyncStep& step)
        : step_(step) {
        std::error_code error;
        release_ = PathText(fs::canonical(FsPath(releaseDir), error));
        if (error || !fs::is_directory(FsPath(release_), error))
            throw Exception(releaseDir + ": " + Tr("is not a folder"));
        if (!FileExists(release_ + "/" + kManifestArchiveName))
            throw Exception(releaseDir + ": " +
                            Tr("holds no %1; build a release into it first", {kManifestArchiveName}));
        dest_ = PathText(fs::weakly_canonical(FsPath(dest), error));
        if (error) throw Exception(dest + ": " + error.message());
        if (dest_ == release_ || IsBelow(dest_, release_))
            throw Exception(dest + ": " + Tr("lies inside the release folder %1", {releaseDir}));
    }

    TSyncSummary Run() {
        const auto start = std::chrono::steady_clock::now();
        // No build changes the release while it is copied, and no other sync
        // or build writes the destination.
        const TFolderLock releaseLock(release_);
        if (!ForceDirectories(dest_)) throw EInOutError("Cannot create folder \"" + dest_ + "\".");
        const TFolderLock destLock(dest_);
        SweepStaged(dest_);

        const std::vector<TSourceFile> content = Changed(Content());
        std::vector<TSourceFile> manifest = Changed({Source(kManifestArchiveName)});
        const bool signedRelease = FileExists(release_ + "/" + kSignatureName);
        if (signedRelease) {
            const std::vector<TSourceFile> signature = Changed({Source(kSignatureName)});
            manifest.insert(manifest.end(), signature.begin(), signature.end());
        }
        int64_t bytes = 0;
        for (const TSourceFile& file : content) bytes += file.stamp.size;
        for (const TSourceFile& file : manifest) bytes += file.stamp.size;
        {
            TProgressBar progress(static_cast<int64_t>(content.size() + manifest.size()), bytes);
            for (const TSourceFile& file : content) Place(file, false, progress);
            // Everything the manifest lists is on disk before the manifest can
            // be, also what a sync that was killed before its flush placed.
            if (!manifest.empty() && !destLock.FlushFileSystem())
                throw EInOutError("Cannot flush \"" + dest_ + "\". " + SysErrorMessage(LastError()));
            // The manifest first, then its signature, as a build puts them.
            for (const TSourceFile& file : manifest) Place(file, true, progress);
        }
        if (!signedRelease && FileExists(dest_ + "/" + kSignatureName)) {
            if (!DeleteFile(dest_ + "/" + kSignatureName))
                throw EInOutError("Cannot delete \"" + dest_ + "/" + kSignatureName + "\". " +
                                  SysErrorMessage(LastError()));
            Told(kSignatureName, true);
        }
        destLock.FlushEntries();
        // Only once no manifest there names them any more.
        RemoveDroppedObjects();
        summary_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return summary_;
    }

private:
    TSourceFile Source(const std::string& path) const { return {path, StampOfPath(release_ + "/" + path)}; }

    // The release's files but its manifest and signature and the build's own.
    std::vector<TSourceFile> Content() const {
        std::vector<TSourceFile> files;
        std::error_code error;
        fs::recursive_directory_iterator it(FsPath(release_), error), end;
        for (; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
            const std::string path = PathText(it->path().lexically_relative(FsPath(release_)));
            if (path == kManifestArchiveName || path == kSignatureName || path == kStateFileName ||
                path.ends_with(kStagedSuffix))
                continue;
            files.push_back(Source(path));
        }
        if (error) throw EInOutError("Cannot list \"" + release_ + "\". " + error.message());
        return files;
    }

    std::vector<TSourceFile> Changed(std::vector<TSourceFile> files) const {
        std::erase_if(files, [this](const TSourceFile& file) {
            return SameFile(file.stamp, StampOfPath(dest_ + "/" + file.path));
        });
        return files;
    }

    // Copies the file into dest through a staged file, with its time.
    void Place(const TSourceFile& file, bool durable, TProgressBar& progress) {
        const std::string source = release_ + "/" + file.path;
        int64_t size = 0;
        const FileHandle in = OpenRegularFile(source, size);
        if (!in) throw EFOpenError("Cannot open file \"" + source + "\". " + SysErrorMessage(LastError()));
        TStagedFile staged = StageBeside(dest_ + "/" + file.path);
        const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
        int64_t copied = 0;
        for (int64_t got; (got = ReadFull(in.Get(), piece.get(), kPiece)) != 0; copied += got) {
            if (got < 0) throw EReadError("Cannot read file \"" + source + "\". " + SysErrorMessage(LastError()));
            staged.Write(piece.get(), static_cast<size_t>(got));
            progress.AddBytes(got);
        }
        // The time the copy carries must be that of the bytes it holds.
        if (StampOfHandle(in.Get(), source) != file.stamp)
            throw EInOutError("\"" + source + "\" changed while it was being copied; sync again.");
        if (!SetModifiedTime(staged.Handle(), file.stamp.mtimeNs))
            throw EInOutError("Cannot set the time of \"" + staged.Temporary() + "\". " + SysErrorMessage(LastError()));
        staged.Commit(durable);
        progress.AddFiles(1);
        ++summary_.copied;
        summary_.bytes += copied;
        Told(file.path, false);
    }

    // Only names this tool writes are looked at; whatever else lies in the
    // folder stays.
    void RemoveDroppedObjects() {
        for (const std::string& path : ObjectsIn(dest_)) {
            if (FileExists(release_ + "/" + path) || !DeleteFile(dest_ + "/" + path)) continue;
            ++summary_.removed;
            Told(path, true);
        }
    }

    void Told(const std::string& path, bool removed) const {
        if (step_) step_(path, removed);
    }

    const TSyncStep& step_;
    std::string release_;
    std::string dest_;
    TSyncSummary summary_;
};

}  // namespace

TSyncSummary SyncRelease(const std::string& releaseDir, const std::string& dest, const TSyncStep& step) {
    return TReleaseSync(releaseDir, dest, step).Run();
}

}  // namespace quarnel
