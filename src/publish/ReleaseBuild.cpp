#include "publish/ReleaseBuild.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileLock.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "publish/BuildState.h"
#include "publish/ClientScan.h"
#include "publish/Compressor.h"
#include "publish/HostsList.h"
#include "publish/PathRules.h"
#include "release/ManifestText.h"
#include "publish/ProgressBar.h"
#include "publish/ReleaseCheck.h"
#include "publish/ReleaseStore.h"
#include "publish/ServedHeaders.h"
#include "publish/SigningKey.h"
#include "release/ManifestPath.h"
#include "release/ReleaseNames.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// zstd level of patches: they are made once per change and fetched by every
// player, so their size counts far more than the time they take.
constexpr int kPatchLevel = 19;
// A patch of a target at least this large, or from a base and to a target
// this large together, holds hundreds of MiB while it is made: one such
// patch at a time.
constexpr int64_t kBigPatch = int64_t(128) << 20;

// What one client file comes to: its state, and a new archive and zstd copy
// waiting to be put in place when the release does not hold them yet.
struct TFileOutcome {
    TStateEntry state;
    std::optional<TStagedFile> archive;
    std::optional<TStagedFile> copy;
    // Where its zstd copy can be read before it is in place; empty for none.
    std::string copyBytes;
    // The content differs from the one the last build listed: its patches are made anew.
    bool changed = false;
};

// A patch to make: to the content of a file, from one of its earlier contents.
struct TPatchJob {
    size_t file = 0;
    TEarlierContent base;
    std::optional<TStagedFile> staged;
    std::optional<TPatchEntry> made;
};

// The earlier contents of a file whose content is now strong, given what the
// last build knew of it: distinct, the most recent first.
std::vector<TEarlierContent> EarlierContents(const TStateEntry* last, const std::string& strong) {
    if (last == nullptr || last->strong.empty()) return {};
    if (last->strong == strong) return last->earlier;
    std::vector<TEarlierContent> earlier{{last->strong, last->size}};
    for (const TEarlierContent& content : last->earlier) {
        if (content.digest != strong && std::ranges::find(earlier, content) == earlier.end())
            earlier.push_back(content);
    }
    if (earlier.size() > kPatchBases) earlier.resize(kPatchBases);
    return earlier;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

class TReleaseBuilder {
public:
    TReleaseBuilder(const TBuildOptions& options, unsigned threads)
        : options_(options), release_(WithoutTrailingSlashes(options.releaseDir)), threads_(threads) {}

    TBuildSummary Run() {
        const auto start = std::chrono::steady_clock::now();
        Prepare();
        Lock();
        SweepStaged(release_);
        previous_ = ReadBuildState(release_ + "/" + kStateFileName);
        ProcessFiles();
        LimitEarlier();
        if (!options_.archivesOnly) MakePatches();
        TBuildSummary summary = Publish();
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return summary;
    }

private:
    // Everything that can refuse the build is looked at before anything is written.
    void Prepare() {
        TScanResult scan = ScanClient({options_.clientDir, release_, options_.critical, options_.exclude,
                                       options_.selfName});
        if (!options_.hostsFile.empty()) {
            try {
                hosts_ = ReadHostsList(options_.hostsFile);
            } catch (const Exception& e) {
                scan.problems.push_back(e.Message());
            }
        }
        for (const std::string& url : options_.mirrors) {
            const std::optional<std::string> base = MirrorBase(url);
            if (!base)
                scan.problems.push_back(Tr("--mirror %1: not an http:// or https:// URL that a manifest line can carry",
                                           {PrintablePath(url)}));
            else if (std::ranges::find(mirrors_, *base) == mirrors_.end())
                mirrors_.push_back(*base);
        }
        if (!options_.signKeyFile.empty()) {
            try {
                key_.emplace(ReadKeyFile(options_.signKeyFile));
            } catch (const Exception& e) {
                scan.problems.push_back(e.Message());
            }
        }
        if (options_.signKeyFile.empty() && !options_.dropSignature && FileExists(release_ + "/" + kSignatureName))
            scan.problems.push_back(std::string(kSignatureName) + ": " +
                                    Tr("the release is signed; pass --sign KEYFILE to sign it again, or --unsigned "
                                       "to drop the signature"));
        if (!options_.allowRollback) {
            try {
                if (const std::optional<int32_t> current = PublishedRevision(release_);
                    current && *current > options_.rev)
                    scan.problems.push_back(Tr("--rev %1 is lower than the release's %2; pass --allow-rollback to go "
                                               "back to it",
                                               {std::to_string(options_.rev), std::to_string(*current)}));
            } catch (const EInOutError& e) {
                scan.problems.push_back(e.Message());
            }
        }
        if (!scan.problems.empty()) throw EBuildRefused(std::move(scan.problems));
        files_ = std::move(scan.files);
    }

    // One build at a time per release folder.
    void Lock() {
        if (!ForceDirectories(release_)) throw EInOutError("Cannot create folder \"" + release_ + "\".");
        releaseLock_.emplace(release_);
    }

    void ProcessFiles() {
        outcomes_.resize(files_.size());
        int64_t bytes = 0;
        for (const TClientFile& file : files_) bytes += file.size;
        // The largest first, so that no core is left with one big file at the end.
        std::vector<size_t> order(files_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](size_t a, size_t b) { return files_[a].size > files_[b].size; });
        TProgressBar progress(static_cast<int64_t>(files_.size()), bytes);
        ParallelFor(order.size(), threads_, [&](size_t i) {
            Process(files_[order[i]], outcomes_[order[i]], progress);
            progress.AddFiles(1);
        });
    }

    void Process(const TClientFile& file, TFileOutcome& outcome, TProgressBar& progress) {
        const FileHandle handle = OpenFile(file.fullPath, TOpenMode::Read);
        if (!handle)
            throw EFOpenError("Cannot open file \"" + file.fullPath + "\". " + SysErrorMessage(LastError()));
        const TFileStamp before = StampOfHandle(handle.Get(), file.fullPath);
        if (file.role == TClientFile::Self && before.size > INT32_MAX)
            throw EInOutError("\"" + file.fullPath + "\" has grown to 2 GiB or more.");

        const std::string archive = ArchiveOf(file.manifestPath);
        const auto found = previous_.find(file.manifestPath);
        const TStateEntry* last = found != previous_.end() ? &found->second : nullptr;
        const bool archiveKept = last != nullptr && last->archive.IsSet() && StampOfPath(archive) == last->archive;
        // A state from before the copies names no strong digest: such a file is read again.
        const bool copyKept = options_.archivesOnly || (last != nullptr && HasCopy(*last));
        const bool sourceKept = last != nullptr && last->source.IsSet() && last->source == before;
        if (archiveKept && copyKept && sourceKept) {
            outcome.state = *last;
            progress.AddBytes(before.size);
            return;
        }
        bool archiveMayServe = archiveKept;
        if (archiveKept && copyKept) {
            const TContent content = DigestHandle(handle.Get(), file.fullPath);
            if (Holds(*last, content)) {
                outcome.state = *last;
                outcome.state.strong = content.strong;
                outcome.state.source = Voucher(handle.Get(), before, file.fullPath);
                progress.AddBytes(before.size);
                return;
            }
            RewindOrThrow(handle.Get(), file.fullPath);
            archiveMayServe = false;
        }
        // A kept archive whose file has no copy yet (a state from before the
        // copies) costs only the copy when the content is still the archive's.
        if (!archiveMayServe) outcome.archive.emplace(StageBeside(archive));
        if (!options_.archivesOnly) outcome.copy.emplace(StageCopy());
        TContent content =
            CompressHandle(handle.Get(), file.fullPath, outcome.archive ? &*outcome.archive : nullptr,
                           outcome.copy ? &*outcome.copy : nullptr, [&](int64_t count) { progress.AddBytes(count); });
        if (!outcome.archive && !sourceKept && !Holds(*last, content)) {
            RewindOrThrow(handle.Get(), file.fullPath);
            outcome.archive.emplace(StageBeside(archive));
            if (CompressHandle(handle.Get(), file.fullPath, &*outcome.archive, nullptr, {}).strong != content.strong)
                throw EInOutError("\"" + file.fullPath + "\" changed while it was being read; build again once it is complete.");
        }
        if (outcome.archive) outcome.archive->Close();
        outcome.state = {DigestToHex(content.digest),
                         content.size,
                         Voucher(handle.Get(), before, file.fullPath),
                         outcome.archive ? TFileStamp{} : last->archive,
                         content.strong,
                         0,
                         EarlierContents(last, content.strong),
                         {}};
        outcome.changed = last == nullptr || last->strong != content.strong;
        if (!outcome.changed) outcome.state.patches = last->patches;
        if (outcome.copy) PlaceCopy(outcome);
    }

    // Whether the last build's entry is of this content.
    static bool Holds(const TStateEntry& last, const TContent& content) {
        return DigestToHex(content.digest) == last.md5 && content.size == last.size &&
               (last.strong.empty() || content.strong == last.strong);
    }

    static void RewindOrThrow(TNativeFile fd, const std::string& fileName) {
        if (!Rewind(fd)) throw EInOutError("Cannot rewind file \"" + fileName + "\". " + SysErrorMessage(LastError()));
    }

    bool HasCopy(const TStateEntry& entry) const {
        return !entry.strong.empty() && entry.copySize > 0 &&
               FileSize(release_ + "/" + CopyObjectPath(entry.strong)) == entry.copySize;
    }

    // A copy is staged under a name of its own until its content names it.
    TStagedFile StageCopy() const {
        const std::string temporary =
            TStagedFile::UniqueName(release_ + "/" + kObjectDir + "/new-") + std::string(kStagedSuffix);
        ForceDirectories(ExtractFileDir(temporary));
        return TStagedFile(temporary, temporary);
    }

    // Names the staged copy after its content, or drops it for the object
    // the release holds already: objects never change once written, and a
    // copy of the same content at the same level is the same size.
    void PlaceCopy(TFileOutcome& outcome) const {
        const std::string object = release_ + "/" + CopyObjectPath(outcome.state.strong);
        outcome.copy->Close();
        const int64_t size = FileSize(outcome.copy->Temporary());
        if (size < 0) throw EInOutError("Cannot read the size of \"" + outcome.copy->Temporary() + "\".");
        outcome.state.copySize = size;
        if (FileSize(object) == size) {
            outcome.copy.reset();
            outcome.copyBytes = object;
        } else {
            outcome.copy->Retarget(object);
            outcome.copyBytes = outcome.copy->Temporary();
        }
    }

    // Each file keeps the most recent of its earlier contents alone, and the
    // patches from them; what no file names then goes once the manifest is
    // in place.
    void LimitEarlier() {
        for (TFileOutcome& outcome : outcomes_) {
            std::vector<TEarlierContent>& earlier = outcome.state.earlier;
            if (earlier.size() <= options_.keepEarlier) continue;
            earlier.resize(options_.keepEarlier);
            std::erase_if(outcome.state.patches, [&](const TPatchEntry& patch) {
                return std::ranges::none_of(earlier,
                                            [&](const TEarlierContent& base) { return base.digest == patch.base; });
            });
        }
    }

    // Patches to every changed content that has a copy, from each of its
    // earlier contents whose copy the release still holds; files that share
    // a content and its history share the patches too.
    void MakePatches() {
        std::set<std::pair<std::string, std::string>> wanted;
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const TFileOutcome& outcome = outcomes_[i];
            if (!outcome.changed || outcome.copyBytes.empty()) continue;
            for (const TEarlierContent& base : outcome.state.earlier) {
                if (wanted.emplace(base.digest, outcome.state.strong).second)
                    patchJobs_.push_back({i, base, std::nullopt, std::nullopt});
            }
        }
        // The largest first, as with the archives.
        std::vector<size_t> order(patchJobs_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::stable_sort(order, [this](size_t a, size_t b) {
            return outcomes_[patchJobs_[a].file].state.size > outcomes_[patchJobs_[b].file].state.size;
        });
        ParallelFor(order.size(), threads_, [&](size_t i) { MakePatch(patchJobs_[order[i]]); });
        std::map<std::pair<std::string, std::string>, TPatchEntry> made;
        for (const TPatchJob& job : patchJobs_)
            if (job.made) made.emplace(std::pair(job.base.digest, outcomes_[job.file].state.strong), *job.made);
        for (TFileOutcome& outcome : outcomes_) {
            if (!outcome.changed) continue;
            // In the order of the earlier contents, the most recent first.
            for (const TEarlierContent& base : outcome.state.earlier) {
                const auto patch = made.find({base.digest, outcome.state.strong});
                if (patch != made.end()) outcome.state.patches.push_back(patch->second);
            }
        }
    }

    void MakePatch(TPatchJob& job) {
        const TFileOutcome& outcome = outcomes_[job.file];
        const std::string object = release_ + "/" + PatchObjectPath(job.base.digest, outcome.state.strong);
        const bool whole = outcome.state.size <= options_.segmenting.wholeUpTo &&
                           WholePatchFits(job.base.size, outcome.state.size);
        if (const int64_t size = FileSize(object); size > 0) {
            // A patch in frames is only of use with its frames listed, which
            // the last build kept; a whole one is whole by its name alone.
            if (const TPatchEntry* known = KnownPatch(job.base.digest, outcome.state.strong);
                known != nullptr && known->size == size) {
                job.made = *known;
                return;
            }
            if (whole) {
                job.made = TPatchEntry{job.base.digest, size, {}};
                return;
            }
        }
        const std::string baseCopy = release_ + "/" + CopyObjectPath(job.base.digest);
        if (!FileExists(baseCopy)) return;
        if (!whole) return MakeSegmentedPatch(job, object, baseCopy);
        std::unique_lock big(bigPatch_, std::defer_lock);
        if (outcome.state.size >= kBigPatch || job.base.size + outcome.state.size >= 2 * kBigPatch) big.lock();
        std::string base;
        try {
            base = UnpackedCopy(baseCopy);
        } catch (const EZstdError&) {
            return;  // a damaged copy is no base; the file still comes whole
        }
        // A base that is not the content it is named for would make a patch to something else.
        if (StrongDigestOf(base) != job.base.digest) return;
        const std::string target = UnpackedCopy(outcome.copyBytes);
        const std::string patch = MakeZstdPatch(base, target, kPatchLevel);
        // A patch no smaller than the copy saves nothing.
        if (static_cast<int64_t>(patch.size()) >= outcome.state.copySize) return;
        job.staged.emplace(StageBeside(object));
        job.staged->Write(patch.data(), patch.size());
        job.staged->Close();
        job.made = TPatchEntry{job.base.digest, static_cast<int64_t>(patch.size()), {}};
    }

    // The patch from base to target that the last build listed; null for none.
    const TPatchEntry* KnownPatch(const std::string& base, const std::string& target) const {
        for (const auto& [path, entry] : previous_) {
            if (entry.strong != target) continue;
            for (const TPatchEntry& patch : entry.patches)
                if (patch.base == base) return &patch;
        }
        return nullptr;
    }

    // A patch in frames, made from both contents unpacked into files beside
    // the objects, on every core: one at a time.
    void MakeSegmentedPatch(TPatchJob& job, const std::string& object, const std::string& baseCopy) {
        const TFileOutcome& outcome = outcomes_[job.file];
        const std::lock_guard big(bigPatch_);
        const auto unpacked = [&](const std::string& copy, std::string& strong) {
            TStagedFile file = StageBeside(TStagedFile::UniqueName(object + "-unpacked-"));
            TStrongDigest digest;
            TFileStream source(copy, fmOpenRead);
            TWriteSink sink([&](const char* data, size_t count) {
                digest.Update(data, count);
                file.Write(data, count);
            });
            CopyZstdUnpacked(source, sink);
            file.Close();
            strong = digest.Hex();
            return file;
        };
        std::string strong;
        std::optional<TStagedFile> base;
        try {
            base.emplace(unpacked(baseCopy, strong));
        } catch (const EZstdError&) {
            return;  // a damaged copy is no base; the file still comes whole
        }
        if (strong != job.base.digest) return;
        const TStagedFile target = unpacked(outcome.copyBytes, strong);
        job.staged.emplace(StageBeside(object));
        std::vector<TPatchSegment> frames = quarnel::MakeSegmentedPatch(
            base->Temporary(), target.Temporary(), *job.staged, options_.segmenting, threads_);
        job.staged->Close();
        int64_t size = 0;
        for (const TPatchSegment& frame : frames) size += frame.size;
        // A patch no smaller than the copy saves nothing.
        if (size >= outcome.state.copySize) {
            job.staged.reset();
            return;
        }
        job.made = TPatchEntry{job.base.digest, size, std::move(frames)};
    }

    // The stamp taken before the file was read, once it is known that the
    // read saw one unchanged file; empty when it cannot vouch for the content.
    static TFileStamp Voucher(TNativeFile fd, const TFileStamp& before, const std::string& fileName) {
        if (StampOfHandle(fd, fileName) != before)
            throw EInOutError("\"" + fileName + "\" changed while it was being read; build again once it is complete.");
        return ChangedJustNow(before) ? TFileStamp{} : before;
    }

    TBuildSummary Publish() {
        TBuildSummary summary;
        TFolderStore store(
            release_, [this] { return releaseLock_->FlushFileSystem(); },
            [this] { return releaseLock_->FlushEntries(); }, true);
        TPublication publication;
        const auto staged = [this](TStagedFile& file) {
            return TPut{file.Target().substr(release_.size() + 1), file.Temporary(), {}, &file};
        };
        std::set<std::string> copies;
        for (TFileOutcome& outcome : outcomes_) {
            if (outcome.archive) {
                publication.content.push_back(staged(*outcome.archive));
                ++summary.compressed;
            }
            // Files of the same content share one copy; the others' go.
            if (outcome.copy && copies.insert(outcome.state.strong).second) {
                publication.content.push_back(staged(*outcome.copy));
                ++summary.copies;
            } else {
                outcome.copy.reset();
            }
        }
        for (TPatchJob& job : patchJobs_) {
            if (!job.staged) continue;
            publication.content.push_back(staged(*job.staged));
            ++summary.patches;
            summary.patchBytes += job.made->size;
        }
        TBuildState state;
        std::optional<TStagedFile> text;
        std::optional<TStagedFile> signature;
        publication.tail = [&] {
            TPublishTail tail;
            text.emplace(StageBeside(release_ + "/" + kManifestArchiveName));
            CompressText(FormatManifest(Manifest(summary, state)), *text);
            text->Close(true);
            tail.manifest = staged(*text);
            if (key_) {
                signature.emplace(StageBeside(release_ + "/" + kSignatureName));
                const std::string signatureText = SignManifest(ReadWholeFile(text->Temporary()), *key_);
                signature->Write(signatureText.data(), signatureText.size());
                signature->Close(true);
                tail.signature = staged(*signature);
            } else {
                tail.removeSignature = true;
            }
            tail.removals = Gone(state);
            if (!options_.archivesOnly) {
                const std::vector<std::string> unnamed = UnnamedObjects(state);
                tail.removals.insert(tail.removals.end(), unnamed.begin(), unnamed.end());
            }
            return tail;
        };
        PublishInOrder(store, publication, [&](const std::string& path, bool removed) {
            if (!removed || path == kSignatureName) return;
            if (IsContentNamed(path)) ++summary.objectsRemoved;
            else ++summary.removed;
        });
        WriteBuildState(release_ + "/" + kStateFileName, state);
        return summary;
    }

    // The manifest of the files as they are now in place, and their state
    // for the next build.
    TManifest Manifest(TBuildSummary& summary, TBuildState& state) {
        TManifest manifest;
        manifest.rev = options_.rev;
        manifest.modHosts = !options_.hostsFile.empty();
        manifest.hosts = hosts_;
        manifest.mirrors = mirrors_;
        if (key_) {
            manifest.expires = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                               std::chrono::days(options_.expiresDays);
            summary.expires = manifest.expires;
            summary.keyId = key_->Public().Id();
        }
        for (size_t i = 0; i < files_.size(); ++i) {
            const TClientFile& file = files_[i];
            TStateEntry& entry = outcomes_[i].state;
            if (outcomes_[i].archive) entry.archive = StampOfPath(ArchiveOf(file.manifestPath));
            if (!options_.archivesOnly && entry.copySize > 0) {
                // A patch an earlier build listed is listed while it is there.
                std::erase_if(entry.patches, [&](const TPatchEntry& patch) {
                    return FileSize(release_ + "/" + PatchObjectPath(patch.base, entry.strong)) != patch.size;
                });
                manifest.content[file.manifestPath] = {entry.strong, entry.copySize, entry.patches};
            }
            const TFileEntry listed{file.manifestPath, entry.md5, TEntrySize(std::to_string(entry.size))};
            switch (file.role) {
                case TClientFile::Self: manifest.self = listed; break;
                case TClientFile::Critical: manifest.critical.push_back(listed); break;
                case TClientFile::Normal: manifest.normal.push_back(listed); break;
            }
            summary.bytesIn += entry.size;
            summary.bytesOut += entry.archive.size;
            state[file.manifestPath] = entry;
        }
        summary.files = static_cast<int64_t>(files_.size());
        return manifest;
    }

    // The archives of the files the last build listed and this one does not.
    std::vector<std::string> Gone(const TBuildState& listed) const {
        std::vector<std::string> gone;
        for (const auto& [path, entry] : previous_) {
            if (listed.contains(path)) continue;
            try {
                gone.push_back(ArchiveOf(path).substr(release_.size() + 1));
            } catch (const EUnsafePath&) {
                // not a path this tool wrote
            }
        }
        return gone;
    }

    // The objects that no file of kept names: not its copy, nor a base of
    // its patches to come, nor a patch listed. Only names this tool writes
    // are looked at; whatever else lies in the folder stays.
    std::vector<std::string> UnnamedObjects(const TBuildState& kept) const {
        std::set<std::string> named;
        for (const auto& [path, entry] : kept) {
            if (entry.strong.empty()) continue;
            named.insert(CopyObjectPath(entry.strong));
            for (const TEarlierContent& earlier : entry.earlier) named.insert(CopyObjectPath(earlier.digest));
            for (const TPatchEntry& patch : entry.patches) named.insert(PatchObjectPath(patch.base, entry.strong));
        }
        std::vector<std::string> unnamed;
        for (const std::string& object : ObjectsIn(release_))
            if (!named.contains(object)) unnamed.push_back(object);
        return unnamed;
    }

    std::string ArchiveOf(const std::string& manifestPath) const {
        return LocalPath(release_ + "/", manifestPath) + kArchiveSuffix;
    }

    const TBuildOptions& options_;
    const std::string release_;
    const unsigned threads_;
    std::vector<TClientFile> files_;
    std::vector<THostEntry> hosts_;
    std::vector<std::string> mirrors_;
    std::optional<TSecretKey> key_;
    std::optional<TFolderLock> releaseLock_;
    TBuildState previous_;
    std::vector<TFileOutcome> outcomes_;
    std::vector<TPatchJob> patchJobs_;
    std::mutex bigPatch_;
};

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

EBuildRefused::EBuildRefused(std::vector<std::string> problems)
    : Exception(JoinLines(problems)), problems_(std::move(problems)) {}

TBuildSummary BuildRelease(const TBuildOptions& options, unsigned threads) {
    return TReleaseBuilder(options, threads).Run();
}

}  // namespace quarnel
