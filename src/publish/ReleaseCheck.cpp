/*
 * Checks a published release the way the launcher will take it, collecting every fault as a "what:
 * why" line instead of raising. TReleaseChecker::Run fetches the bzip2 manifest archive into a
 * temporary file, keeping the raw archive bytes for the signature. It then reads the settings, the
 * optional signature and expiry, the hosts, and the three file sections into listed_. Each listed
 * archive is unpacked in parallel and held to its listed size and MD5; the zstd copies and patches
 * are held to strong digests and sizes. Only a bad key or a manifest that cannot be fetched or
 * unpacked ends the run early; PublishedRevision reuses the unpacking to read Rev from a local
 * folder.
 */
#include "publish/ReleaseCheck.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "platform/OwnFile.h"
#include "platform/StagedFile.h"
#include "publish/Compressor.h"
#include "publish/PathRules.h"
#include "publish/ProgressBar.h"
#include "publish/ReleaseBuild.h"
#include "publish/ReleaseSource.h"
#include "release/HostEntry.h"
#include "release/LstFile.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "release/Manifest.h"
#include "release/ManifestText.h"
#include "release/ReleaseNames.h"
#include "release/Signature.h"
#include "support/BZip2.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"
#include "support/md5.h"
#include "text/IntConv.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// Size of each read from a stream, 64 KiB; ReadToEnd and the patch reader hold a buffer of this
// size on the stack.
constexpr int32_t kPiece = 65536;

// One file-section entry that passed ReadEntries: path, MD5 hex and unpacked size in bytes;
// CheckArchives checks one archive per entry.
struct TListedFile {
    std::string path;
    std::string md5;
    int64_t size = 0;
};

// A file of one's own for the unpacked manifest, removed afterwards.
class TTempFile {
public:
    // The name is made unique under the system temp folder and opened with CreateNew, so an
    // existing file is never reused; if it cannot be created, EFCreateError carries the system's
    // message.
    TTempFile()
        : name_(TStagedFile::UniqueName(PathText(std::filesystem::temp_directory_path() / "quarnel-publish-"))),
          handle_(OpenFile(name_, TOpenMode::CreateNew)) {
        if (!handle_) throw EFCreateError("Cannot create a temporary file. " + SysErrorMessage(LastError()));
    }
    // The file is deleted on every way out of the owner's scope, exceptions included; the result
    // of the delete is ignored.
    ~TTempFile() { DeleteFile(name_); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::string& Name() const { return name_; }

    void Write(const char* data, size_t count) {
        if (!WriteAll(handle_.Get(), data, count))
            throw EWriteError("Cannot write file \"" + name_ + "\". " + SysErrorMessage(LastError()));
    }
    // Written in full: the reader may open it, which Windows refuses while
    // another handle may still write it.
    void Close() {
        // A close that fails is reported as a write error on the file.
        if (!handle_.Reset())
            throw EWriteError("Cannot write file \"" + name_ + "\". " + SysErrorMessage(LastError()));
    }

private:
    std::string name_;
    FileHandle handle_;
};

// Unpacks source to its end, handing every piece to use; raises what the
// decompression or the source raises, and EBZDecompressionError when the
// data stops before the end of the bzip2 stream.
template <typename Use>
void Unpack(TStream& source, Use use) {
    // The buffer comes from make_unique_for_overwrite, so its 64 KiB is not zeroed before the
    // first read fills it.
    TBZDecompressionStream stream(source);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    // Reading stops at the first count of zero or less; each positive count is handed on
    // unchanged.
    for (int32_t got; (got = stream.Read(buffer.get(), kPiece)) > 0;) use(buffer.get(), got);
    // EndReached separates a bzip2 stream that finished from a source that ran dry mid-stream,
    // which would otherwise pass as short data.
    if (!stream.EndReached()) throw EBZDecompressionError("cut short");
}

// A source whose bytes are kept as they are read, for their digest.
class TKeepingStream : public TStream {
public:
    explicit TKeepingStream(TStream& source) : source_(source) {}
    const std::string& Bytes() const { return bytes_; }

    int32_t Read(void* buffer, int32_t count) override {
        const int32_t got = source_.Read(buffer, count);
        // Only the bytes actually read are appended, in read order.
        bytes_.append(static_cast<const char*>(buffer), static_cast<size_t>(got));
        return got;
    }
    // A read-only wrapper: writing always raises.
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }
    // Seeks pass straight to the source; bytes_ records reads in the order they happen, not file
    // positions.
    int64_t Seek64(int64_t offset, uint16_t origin) override { return source_.Seek64(offset, origin); }

    // Takes whatever follows the bzip2 stream too, so the bytes are the file's.
    void ReadToEnd() {
        char piece[kPiece];
        // Read appends each piece to bytes_, so the body is empty; the loop ends when the source
        // returns zero.
        while (Read(piece, kPiece) > 0) {
        }
    }

private:
    TStream& source_;
    std::string bytes_;
};

// A source whose bytes are counted as they are read.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(TStream& source) : source_(source) {}
    int64_t Count() const { return count_; }

    int32_t Read(void* buffer, int32_t count) override {
        const int32_t got = source_.Read(buffer, count);
        // CheckCopy compares this running total of compressed bytes with the entry's copySize.
        count_ += got;
        return got;
    }
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }

private:
    TStream& source_;
    int64_t count_ = 0;
};

bool IsLowerHexDigest(const std::string& text) {
    auto isDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // Exactly 32 characters of 0-9 and a-f; uppercase hex or 31 and 33 characters are refused.
    return text.size() == 32 && std::all_of(text.begin(), text.end(), isDigit);
}

// Holds one check's state. ReadEntries fills listed_, which CheckArchives and CheckObjects then
// read. FetchManifest sets archive_ for CheckSigned, and every step adds to report_; Run calls
// them in that order.
class TReleaseChecker {
public:
    TReleaseChecker(const std::string& target, unsigned threads, const std::string& publicKey)
        : source_(TReleaseSource::For(target)), threads_(threads), publicKey_(publicKey) {}

    TCheckReport Run() {
        // The key is parsed up front so that a bad one is the only problem and nothing is fetched;
        // the parsed key is dropped and parsed again in CheckSigned.
        if (!publicKey_.empty()) {
            try {
                TPublicKey::Parse(publicKey_);
            } catch (const Exception& e) {
                Problem("--key", Tr("%1; give the public key that keygen printed", {e.Message()}));
                return std::move(report_);
            }
        }
        // The temporary manifest lives for the whole run: TListFile reads it by name and
        // CheckObjects reads it again.
        TTempFile manifest;
        // Without a manifest nothing else can be checked; the report then holds just the fetch or
        // unpack problem.
        if (!FetchManifest(manifest)) return std::move(report_);
        TListFile list(manifest.Name());
        report_.rev = Setting(list, "Rev");
        if (!publicKey_.empty()) CheckSigned(list);
        // Hosts are checked only when ModHosts is exactly 1; a missing ModHosts is reported and
        // reads as 0, skipping the hosts.
        if (Setting(list, "ModHosts") == 1) CheckHosts(list.ReadSection("hosts"));
        // The sections are read self, critical, normal; that order of listed_ fixes the order of
        // archive problems in the report.
        ReadEntries(list.ReadSection("self"), "self", true);
        ReadEntries(list.ReadSection("files_critical"), "files_critical", false);
        ReadEntries(list.ReadSection("files_normal"), "files_normal", false);
        CheckArchives();
        CheckObjects(manifest.Name());
        return std::move(report_);
    }

private:
    bool FetchManifest(TTempFile& manifest) {
        std::string why;
        const std::unique_ptr<TStream> stream = source_->Open(kManifestArchiveName, why);
        if (!stream) {
            Problem(kManifestArchiveName, Tr("cannot be fetched (%1)", {why}));
            return false;
        }
        // The keeping stream sits between the source and the decompressor, so archive_ holds the
        // archive as fetched, which the signature covers, rather than the unpacked text.
        TKeepingStream kept(*stream);
        try {
            Unpack(kept, [&](const char* data, int32_t count) { manifest.Write(data, static_cast<size_t>(count)); });
            // Bytes after the end of the bzip2 stream are read too, so the digest covers the whole
            // fetched file.
            kept.ReadToEnd();
        } catch (const Exception& e) {
            Problem(kManifestArchiveName, Tr("damaged archive (%1)", {e.Message()}));
            return false;
        }
        // Close is reached only after unpacking succeeded; on failure Run returns and the temp
        // file is deleted.
        manifest.Close();
        archive_ = kept.Bytes();
        return true;
    }

    // The signature of the manifest as fetched, by the key given, and the
    // manifest's Expires; daysLeft is set when both are sound.
    void CheckSigned(TListFile& list) {
        // Set only when VerifyManifestSignature returns without raising; only then may the expiry
        // go into the report.
        bool signedWell = false;
        try {
            const TPublicKey key = TPublicKey::Parse(publicKey_);
            std::string why;
            const std::unique_ptr<TStream> stream = source_->Open(kSignatureName, why);
            if (!stream) {
                Problem(kSignatureName, Tr("cannot be fetched (%1)", {why}));
            } else {
                std::string signature;
                char piece[1024];
                // The size is checked before each read, so reading stops once the signature passes
                // kSignatureLimit, keeping at most one 1024-byte piece beyond it.
                for (int32_t got; signature.size() <= static_cast<size_t>(kSignatureLimit) &&
                                  (got = stream->Read(piece, sizeof piece)) > 0;)
                    signature.append(piece, static_cast<size_t>(got));
                // The signature is checked against ManifestDigest of the fetched archive bytes;
                // any failure raises and is reported under the signature's name.
                VerifyManifestSignature(signature, ManifestDigest(archive_), key);
                signedWell = true;
            }
        } catch (const Exception& e) {
            Problem(kSignatureName, e.Message());
        }
        // Expires is checked even when the signature failed, so both problems can appear; a time
        // at or before now counts as expired.
        const std::string text = list.ReadValue("settings", kExpiresKey);
        const std::optional<std::chrono::sys_seconds> expires = ParseExpiry(text);
        const auto now = std::chrono::system_clock::now();
        if (text.empty()) {
            Problem(std::string("[settings] ") + kExpiresKey, Tr("missing; a signed release carries one"));
        } else if (!expires) {
            Problem(std::string("[settings] ") + kExpiresKey, Tr("\"%1\" is not a time as 2025-03-01T12:00:00Z", {text}));
        } else if (*expires <= now) {
            Problem(std::string("[settings] ") + kExpiresKey, Tr("the release expired at %1; build it again", {text}));
        } else if (signedWell) {
            report_.expires = expires;
        }
    }

    // The integer a [settings] key holds, or 0 after reporting why it holds none.
    int32_t Setting(TListFile& list, const char* key) {
        // An empty text is reported as missing and a non-integer as such, e.g. "12a"; "12" gives
        // 12.
        const std::string text = list.ReadValue("settings", key);
        int32_t value = 0;
        if (text.empty()) {
            Problem(std::string("[settings] ") + key, Tr("missing"));
        } else if (!TryStrToInt(text, value)) {
            Problem(std::string("[settings] ") + key, Tr("\"%1\" is not an integer", {text}));
        }
        return value;
    }

    void CheckHosts(const TStringList& entries) {
        // A list whose first line is FAIL is skipped with no problem reported.
        if (entries[0] == "FAIL") return;
        for (const std::string& entry : entries) {
            // At least two "|" fields are needed; further fields are ignored.
            const TStringList fields = SplitFields(entry, "|");
            if (fields.Count() < 2) {
                Problem("[hosts] " + entry, Tr("is not an entry address|host"));
                continue;
            }
            try {
                // The fields come last first: host, then address.
                CheckHostEntry({fields[1], fields[0]});
            } catch (const EHostsEntry& e) {
                Problem("[hosts] " + entry, e.Message());
            }
        }
    }

    // Queues the entries of a file section whose fields the launcher can
    // use; self takes only the first, which must name a file in the client
    // folder itself.
    void ReadEntries(const TStringList& entries, const std::string& section, bool self) {
        if (entries[0] == "FAIL") return;
        for (const std::string& entry : entries) {
            const TStringList fields = SplitFields(entry, "|");
            // Exactly three fields, path|md5|size. A failing entry is reported by the first check
            // it fails in this chain, and only that one.
            if (fields.Count() != 3) {
                Problem("[" + section + "] " + entry, Tr("is not an entry path|md5|size"));
            } else if (const std::string& path = fields[kPathField]; !IsSafe(path)) {
                Problem(path, Tr("is a path the launcher refuses"));
            } else if (self && path.find('\\') != std::string::npos) {
                Problem(path, Tr("the [self] entry must name a file directly in the client folder"));
            } else if (!IsLowerHexDigest(fields[kDigestField])) {
                Problem(path, Tr("digest \"%1\" is not 32 lowercase hex digits", {fields[kDigestField]}));
            } else if (int64_t size = 0; !TryStrToInt64(fields[kSizeField], size) || size < 0 ||
                                         (self && size > INT32_MAX)) {
                Problem(path, Tr("size \"%1\" is not a byte count", {fields[kSizeField]}));
            } else {
                listed_.push_back({path, fields[kDigestField], size});
            }
            // [self] stops after its first line whatever its outcome; later lines are neither
            // queued nor reported.
            if (self) break;
        }
    }

    static bool IsSafe(const std::string& path) {
        try {
            // LocalPath raises EUnsafePath for a path it refuses; its result is discarded, and any
            // other exception passes through.
            LocalPath("/", path);
            return true;
        } catch (const EUnsafePath&) {
            return false;
        }
    }

    void CheckArchives() {
        // One slot per index lets the workers write without locking; the merge below runs in
        // listed_ order, so the report does not depend on thread timing.
        std::vector<std::string> problems(listed_.size());
        std::vector<int64_t> sizes(listed_.size());
        int64_t bytes = 0;
        // The listed sizes set the progress bar's total, e.g. entries of 100 and 250 bytes give
        // 350.
        for (const TListedFile& file : listed_) bytes += file.size;
        TProgressBar progress(static_cast<int64_t>(listed_.size()), bytes);
        ParallelFor(listed_.size(), threads_, [&](size_t i) {
            problems[i] = CheckArchive(listed_[i], sizes[i], progress);
            progress.AddFiles(1);
        });
        for (size_t i = 0; i < listed_.size(); ++i) {
            if (!problems[i].empty()) report_.problems.push_back(problems[i]);
            // bytes adds what each archive actually unpacked to, damaged ones included, so it can
            // differ from the listed total.
            report_.bytes += sizes[i];
        }
        report_.files = static_cast<int64_t>(listed_.size());
    }

    // Why the archive of file does not unpack to the file listed, or empty.
    std::string CheckArchive(const TListedFile& file, int64_t& size, TProgressBar& progress) const {
        std::string why;
        const std::unique_ptr<TStream> stream = source_->Open(ArchivePath(file.path), why);
        const std::string path = PrintablePath(file.path);
        if (!stream) return path + ": " + Tr("missing archive (%1)", {why});
        DigestContext context;
        DigestInit(context);
        try {
            Unpack(*stream, [&](const char* data, int32_t count) {
                DigestUpdate(context, data, static_cast<uint32_t>(count));
                // size is a reference so the caller gets the unpacked count even when unpacking
                // stops on damage.
                size += count;
                progress.AddBytes(count);
            });
        } catch (const Exception& e) {
            return path + ": " + Tr("damaged archive (%1)", {e.Message()});
        }
        Digest digest;
        DigestFinal(context, digest);
        // Size is compared before digest, e.g. 1000 unpacked against 1024 listed reports the byte
        // counts, not a digest mismatch.
        if (size != file.size)
            return path + ": " +
                   Tr("unpacks to %1 bytes, the manifest says %2", {std::to_string(size), std::to_string(file.size)});
        if (DigestToHex(digest) != file.md5)
            return path + ": " + Tr("unpacks to digest %1, the manifest says %2", {DigestToHex(digest), file.md5});
        return {};
    }

    // The zstd copies and patches the manifest lists: every copy unpacks to
    // its strong digest and to the size listed for its file; a patch is there
    // and of its listed size (what it makes is bound by the digest its name
    // carries, which the launcher checks).
    void CheckObjects(const std::string& manifestFile) {
        std::map<std::string, TContentEntry> content;
        try {
            // The predicate returns true for every value; only the content map is used here.
            content = ReadManifest(manifestFile, [](int32_t) { return true; }).content;
        } catch (const Exception&) {
            return;  // the entries that do not read are reported already
        }
        std::map<std::string, int64_t> sizes;
        // Listed sizes by path; a path listed twice keeps the later size.
        for (const TListedFile& file : listed_) sizes[file.path] = file.size;
        std::vector<std::pair<const std::string*, const TContentEntry*>> files;
        for (const auto& [path, entry] : content) {
            // Only entries with a copy or at least one patch are checked; the pointers stay valid
            // because content is not changed afterwards.
            if (entry.copySize > 0 || !entry.patches.empty()) files.emplace_back(&path, &entry);
        }
        std::vector<std::vector<std::string>> problems(files.size());
        ParallelFor(files.size(), threads_, [&](size_t i) {
            const auto size = sizes.find(*files[i].first);
            // -1 marks a content path with no listed file; CheckObjectsOf reports that and skips
            // comparisons with the listed size.
            problems[i] = CheckObjectsOf(*files[i].first, *files[i].second, size != sizes.end() ? size->second : -1);
        });
        for (std::vector<std::string>& found : problems) {
            for (std::string& problem : found) report_.problems.push_back(std::move(problem));
        }
        // Counts one per copy plus one per patch, e.g. a copy and two patches add 3, whether they
        // passed or not.
        for (const auto& [path, entry] : files) report_.objects += (entry->copySize > 0 ? 1 : 0) + static_cast<int64_t>(entry->patches.size());
    }

    std::vector<std::string> CheckObjectsOf(const std::string& file, const TContentEntry& entry, int64_t listedSize) const {
        std::vector<std::string> problems;
        const std::string path = PrintablePath(file);
        // Checking goes on after this so the copy and patches are still examined.
        if (listedSize < 0) problems.push_back(path + ": " + Tr("has a zstd copy or patches but no file entry"));
        if (entry.copySize > 0) {
            if (const std::string why = CheckCopy(entry, listedSize); !why.empty())
                problems.push_back(path + ": " + why);
        }
        for (const TPatchEntry& patch : entry.patches) {
            const std::string name = PatchObjectPath(patch.base, entry.digest);
            std::string why;
            const std::unique_ptr<TStream> stream = source_->Open(name, why);
            if (!stream) {
                problems.push_back(path + ": " + Tr("missing patch %1 (%2)", {name, why}));
                continue;
            }
            // The frames of a patch in frames are each held to their digest
            // as they pass: the one that does not match is named.
            int64_t size = 0;
            size_t frame = 0;
            // Bytes left in the current frame; -1 when no frames are listed, which keeps the frame
            // loop from running so only the total size is checked.
            int64_t frameLeft = patch.segments.empty() ? -1 : patch.segments[0].size;
            std::optional<TStrongDigest> digest;
            // The digest exists only when frames are listed, and frameEnds, which uses it, is
            // reached only then.
            if (!patch.segments.empty()) digest.emplace();
            // Compares the finished frame's digest (frames numbered from 1 in the message), then
            // starts a fresh digest and loads the next frame's size, or -1 after the last.
            const auto frameEnds = [&] {
                if (digest->Hex() != patch.segments[frame].digest)
                    problems.push_back(path + ": " + Tr("frame %1 of patch %2 is not the one the manifest lists",
                                                        {std::to_string(frame + 1), name}));
                ++frame;
                digest.emplace();
                frameLeft = frame < patch.segments.size() ? patch.segments[frame].size : -1;
            };
            try {
                char piece[kPiece];
                for (int32_t got; (got = stream->Read(piece, kPiece)) > 0;) {
                    size += got;
                    // A read can cross frames: with frames of 40000 and 50000 bytes and a
                    // 65536-byte piece, 40000 close frame 1 and 25536 go to frame 2, leaving 24464
                    // for the next read.
                    for (int32_t at = 0; at < got && frameLeft > 0;) {
                        const int32_t take = static_cast<int32_t>(std::min<int64_t>(frameLeft, got - at));
                        digest->Update(piece + at, static_cast<size_t>(take));
                        at += take;
                        if ((frameLeft -= take) == 0) frameEnds();
                    }
                }
            } catch (const Exception& e) {
                // A read failure abandons this patch and moves to the next.
                problems.push_back(path + ": " + Tr("patch %1 cannot be read (%2)", {name, e.Message()}));
                continue;
            }
            // size counts every byte read, including bytes past the last listed frame, which no
            // digest covers.
            if (size != patch.size)
                problems.push_back(path + ": " + Tr("patch %1 has %2 bytes, the manifest says %3",
                                                    {name, std::to_string(size), std::to_string(patch.size)}));
            int64_t made = 0;
            // made is the total output the frames produce; it is held to the listed size only when
            // frames are listed and the file has an entry.
            for (const TPatchSegment& segment : patch.segments) made += segment.outputLength;
            if (!patch.segments.empty() && listedSize >= 0 && made != listedSize)
                problems.push_back(path + ": " + Tr("the frames of patch %1 make %2 bytes, the manifest says %3",
                                                    {name, std::to_string(made), std::to_string(listedSize)}));
        }
        return problems;
    }

    // Why the zstd copy of entry does not unpack to its content, or empty.
    std::string CheckCopy(const TContentEntry& entry, int64_t listedSize) const {
        const std::string name = CopyObjectPath(entry.digest);
        std::string why;
        const std::unique_ptr<TStream> stream = source_->Open(name, why);
        if (!stream) return Tr("missing zstd copy %1 (%2)", {name, why});
        // The counter wraps the compressed source while the sink sees unpacked bytes, so both
        // lengths can be checked.
        TCountingStream counted(*stream);
        TStrongDigest digest;
        int64_t size = 0;
        TWriteSink sink([&](const char* data, size_t count) {
            digest.Update(data, count);
            size += static_cast<int64_t>(count);
        });
        try {
            CopyZstdUnpacked(counted, sink);
        } catch (const Exception& e) {
            return Tr("damaged zstd copy %1 (%2)", {name, e.Message()});
        }
        // Compressed length, then unpacked length, then digest: the first that fails is the only
        // message.
        if (counted.Count() != entry.copySize)
            return Tr("zstd copy %1 has %2 bytes, the manifest says %3",
                      {name, std::to_string(counted.Count()), std::to_string(entry.copySize)});
        if (listedSize >= 0 && size != listedSize)
            return Tr("zstd copy %1 unpacks to %2 bytes, the manifest says %3",
                      {name, std::to_string(size), std::to_string(listedSize)});
        if (const std::string hex = digest.Hex(); hex != entry.digest)
            return Tr("zstd copy %1 unpacks to digest %2", {name, hex});
        return {};
    }

    void Problem(const std::string& what, const std::string& why) {
        // PrintablePath is applied to every subject, settings keys and entry text included.
        report_.problems.push_back(PrintablePath(what) + ": " + why);
    }

    std::unique_ptr<TReleaseSource> source_;
    const unsigned threads_;
    const std::string publicKey_;
    TCheckReport report_;
    // Filled by ReadEntries in section order; the parallel workers only read it.
    std::vector<TListedFile> listed_;
    // The manifest archive's bytes as fetched.
    std::string archive_;
};

}  // namespace

std::optional<int32_t> PublishedRevision(const std::string& releaseDir) {
    const std::string archive = releaseDir + "/" + kManifestArchiveName;
    // Called outside the try, so what it raises reaches the caller instead of turning into
    // nullopt.
    RefuseSpecialFile(archive);
    // A folder with no manifest archive yet has no revision.
    if (!FileExists(archive)) return std::nullopt;
    try {
        TTempFile manifest;
        TFileStream file(archive, fmOpenRead);
        // Unlike FetchManifest, no bytes past the bzip2 stream are read and no signature is
        // checked.
        Unpack(file, [&](const char* data, int32_t count) { manifest.Write(data, static_cast<size_t>(count)); });
        manifest.Close();
        int32_t rev = 0;
        // A Rev that is missing or not an integer falls through to nullopt.
        if (TryStrToInt(TListFile(manifest.Name()).ReadValue("settings", "Rev"), rev)) return rev;
    } catch (const Exception&) {
        // A manifest that does not read holds no revision to go back from.
    }
    return std::nullopt;
}

TCheckReport CheckRelease(const std::string& target, unsigned threads, const std::string& publicKey) {
    // The checker is a temporary; Run moves its report out.
    return TReleaseChecker(target, threads, publicKey).Run();
}

}  // namespace quarnel
