// Unpacking a downloaded archive into its destination, by the worker or by
// any other thread.
#include "update/Unpack.h"

#include <optional>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/StagedFile.h"
#include "support/BZip2.h"
#include "platform/FileIO.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"
#include "support/md5.h"
#include "update/GetFilesThr.h"
#include "update/PatchApply.h"
#include "release/ManifestPath.h"

namespace quarnel {

namespace {

constexpr int32_t kUnpackPiece = 65536;

// Closes and deletes the archive however the unpack ends.
class TArchive {
public:
    explicit TArchive(const std::string& fileName)
        : fileName_(fileName), stream_(std::in_place, fileName, fmOpenRead | fmShareDenyWrite) {}
    ~TArchive() {
        stream_.reset();
        DeleteFile(fileName_);
    }
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    TFileStream& Stream() { return *stream_; }

private:
    std::string fileName_;
    std::optional<TFileStream> stream_;
};

}  // namespace

// The staged file as the unpack's destination: the bytes are counted and
// digested as they pass, and none beyond the limit is written, so an archive
// that expands without end stops at once.
class TStagedUnpack::TCheckedSink : public TStream {
public:
    TCheckedSink(const std::string& destination, const std::string& stagingDir, const TExpectedContent& expected)
        : expected_(expected), destination_(destination) {
        try {
            ForceDirectories(stagingDir);
            file_.emplace(destination, TStagedFile::UniqueName(stagingDir + "unpack-"));
        } catch (const EFCreateError& e) {
            throw EFCreateError("Cannot create file \"" + destination + "\". " + e.Message());
        }
        DigestInit(context_);
        if (!expected_.strong.empty()) strong_.emplace();
    }

    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        if (written_ + count > expected_.limit)
            throw EContentMismatch("\"" + destination_ + "\" unpacks to more than " + std::to_string(expected_.limit) +
                                   " bytes");
        if (!expected_.md5.empty()) DigestUpdate(context_, buffer, static_cast<uint32_t>(count));
        if (strong_) strong_->Update(buffer, static_cast<size_t>(count));
        file_->Write(buffer, static_cast<size_t>(count));
        written_ += count;
        return count;
    }

    void Install() {
        Verify();
        GiveInstalledMode(file_->Handle(), destination_);
        try {
            file_->Commit();
        } catch (const EInOutError& e) {
            throw EFCreateError("Cannot create file \"" + destination_ + "\". " + e.Message());
        }
    }

private:
    // Raises EContentMismatch unless the whole file is what its entry says.
    void Verify() {
        if (expected_.size >= 0 && written_ != expected_.size)
            throw EContentMismatch("\"" + destination_ + "\" unpacked to " + std::to_string(written_) +
                                   " bytes, its entry says " + std::to_string(expected_.size));
        if (expected_.md5.empty()) return;
        Digest digest;
        DigestFinal(context_, digest);
        const std::string actual = DigestToHex(digest);
        if (!SameIgnoringCase(actual, expected_.md5))
            throw EContentMismatch("\"" + destination_ + "\" unpacked with digest " + actual + ", its entry says " +
                                   expected_.md5);
        // An MD5 that matches is no proof where collisions can be made.
        if (strong_) {
            const std::string strong = strong_->Hex();
            if (strong != expected_.strong)
                throw EContentMismatch("\"" + destination_ + "\" unpacked with strong digest " + strong +
                                       ", the release says " + expected_.strong);
        }
    }

    const TExpectedContent expected_;
    const std::string destination_;
    std::optional<TStagedFile> file_;
    DigestContext context_;
    std::optional<TStrongDigest> strong_;
    int64_t written_ = 0;
};

TStagedUnpack::TStagedUnpack(const std::string& destination, const std::string& stagingDir,
                             const TExpectedContent& expected)
    : sink_(std::make_unique<TCheckedSink>(destination, stagingDir, expected)) {}

TStagedUnpack::~TStagedUnpack() = default;

TStream& TStagedUnpack::Sink() {
    return *sink_;
}

void TStagedUnpack::Install() {
    sink_->Install();
}

void InstallUnpacked(const std::string& archive, const std::string& destination, const std::string& stagingDir,
                     const TExpectedContent& expected, const TUnpackCopy& copy) {
    TArchive source(archive);
    // The new content is staged and takes the destination's place only once
    // it is whole and checked, so a failed unpack leaves the old file as it was.
    TStagedUnpack staged(destination, stagingDir, expected);
    copy(source.Stream(), staged.Sink());
    staged.Install();
}

void CopyUnpacked(TStream& source, TStream& destination, const TBZProgressEvent& progress,
                  const TArchiveCoding& coding, std::stop_token stop) {
    if (coding.format == TArchiveCoding::Zstd) return CopyZstdUnpacked(source, destination, progress);
    if (coding.format == TArchiveCoding::Patch) {
        ApplyPatch(coding.base, coding.frames, source, destination, std::move(stop), progress);
        return;
    }
    TBZDecompressionStream unpacker(source);
    unpacker.ProgressEvent = progress;
    char piece[kUnpackPiece];
    for (int32_t count; (count = unpacker.Read(piece, kUnpackPiece)) != 0;) destination.WriteBuffer(piece, count);
    // A source that ends before the end-of-stream mark is a broken
    // download or a cut archive, never a whole file.
    if (!unpacker.EndReached()) throw EBZDecompressionError("error " + std::to_string(BZ_UNEXPECTED_EOF));
}

void GFilesThread::UnpackFile(const std::string& archive, const std::string& destination,
                             const TExpectedContent& expected, const TArchiveCoding& coding) {
    InstallUnpacked(archive, destination, StagingDir(), expected,
                    [&](TStream& source, TStream& target) { UnpackStream(source, target, coding); });
}

void GFilesThread::UnpackStream(TStream& source, TStream& destination, const TArchiveCoding& coding) {
    SourceStream = &source;
    GaugeValue = GaugeBytes(source.Size());
    GaugeSelector = 0;
    SetGaugeMax();

    const auto finish = [&] {
        SourceStream = nullptr;
        GaugeValue = 0;
        SetFileProgress();
    };
    try {
        CopyUnpacked(source, destination, [this](TStream& sender) { UnpackProgress(sender); }, coding);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void GFilesThread::UnpackProgress(TStream&) {
    GaugeValue = GaugeBytes(SourceStream->Position());
    SetFileProgress();
}

}  // namespace quarnel
