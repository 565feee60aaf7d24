// The worker's fetch of the manifest, and with an UpdateKey the proof that
// the operator published it: nothing the manifest asks for (host entries,
// a new launcher, files) is acted on before it holds.
#include <chrono>

#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "release/Manifest.h"
#include "release/Signature.h"
#include "update/GetFilesThr.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// The manifest has no entry to bound it. A 100,000-entry manifest is about
// 8 MB, and compresses to a fraction of that.
constexpr int64_t kManifestArchiveLimit = 64 << 20;

}  // namespace

bool GFilesThread::FetchManifest(const std::string& archive) {
    const std::string url = UpdatesUrl + kManifestArchiveName;
    const auto deadline = std::chrono::steady_clock::now() + ManifestTime;
    if (UpdateKey.empty()) return DownloadBody(url, archive, true, kManifestArchiveLimit, Tr("The file list"), deadline);
    const std::string signature = StagingDir() + kSignatureName;
    try {
        const TPublicKey key = TPublicKey::Parse(UpdateKey);
        // A release put in place between the two fetches leaves a pair
        // that does not belong together; fetched again, both are the new one.
        for (int attempt = 1;; ++attempt) {
            if (!DownloadBody(url, archive, true, kManifestArchiveLimit, Tr("The file list"), deadline)) return false;
            if (!DownloadBody(UpdatesUrl + kSignatureName, signature, false, kSignatureLimit, Tr("The release's signature"),
                              deadline))
                throw ESignature("the signature " + UpdatesUrl + kSignatureName + " cannot be had");
            try {
                VerifyManifestSignature(ReadWholeFile(signature), ManifestDigest(ReadWholeFile(archive)), key);
                Log(Tr("manifest signed with key %1", {key.Id()}));
                return true;
            } catch (const ESignatureMismatch& e) {
                if (attempt == 2) throw;
                Log(Tr("%1; fetching both again", {e.Message()}));
            }
        }
    } catch (const Exception& e) {
        LogFailure(Tr("manifest refused: %1", {e.Message()}));
        Fail(Tr("The release was refused: %1. Nothing was changed; tell the game's service.", {e.Message()}));
        DeleteFile(archive);
        return false;
    }
}

void GFilesThread::CheckSignedRelease(const TManifest& manifest) {
    if (!manifest.expires)
        throw ESignature("the signed manifest has no valid Expires (\"" + manifest.expiresText + "\")");
    if (*manifest.expires <= std::chrono::system_clock::now())
        throw ESignature("the signed manifest expired at " + manifest.expiresText);
    // An older release, signed once, could be served again to take back
    // what a newer one fixed.
    if (manifest.rev < LocalRevision)
        throw ESignature("the manifest's revision " + std::to_string(manifest.rev) + " is older than the client's " +
                         std::to_string(LocalRevision));
}

}  // namespace quarnel
