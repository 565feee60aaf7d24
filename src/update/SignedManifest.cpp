// The worker's fetch of the manifest, and with an UpdateKey the proof that
// the operator published it: nothing the manifest asks for (host entries,
// a new launcher, files) is acted on before it holds.
#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "release/ClientFolder.h"
#include "release/Manifest.h"
#include "release/Signature.h"
#include "update/GetFilesThr.h"
#include "text/Translate.h"

namespace quarnel {

GFilesThread::TManifestFetch GFilesThread::FetchManifestFrom(const std::string& base, const std::string& archive,
                                                           std::string& cause) {
    const std::string url = base + kManifestArchiveName;
    const auto deadline = std::chrono::steady_clock::now() + ManifestTime;
    // A body that is the file asked for; an error page goes.
    const auto fetch = [&](const std::string& from, const std::string& file, int64_t limit, const std::string& what) {
        const TTransferResult result = Download(from, file, true, limit, deadline);
        if (result.answered && !result.ErrorAnswer()) return true;
        if (result.ErrorAnswer()) {
            LogFailure(result.ErrorAnswerCause(from));
            DeleteFile(file);
        }
        cause = DownloadCause(result, what);
        return false;
    };
    if (!fetch(url, archive, kManifestArchiveLimit, Tr("The file list"))) return TManifestFetch::Failed;
    if (UpdateKey.empty()) return TManifestFetch::Fetched;
    const std::string signature = StagingDir() + kSignatureName;
    try {
        const TPublicKey key = TPublicKey::Parse(UpdateKey);
        // A release put in place between the two fetches leaves a pair
        // that does not belong together; fetched again, both are the new one.
        for (int attempt = 1;; ++attempt) {
            if (attempt > 1 && !fetch(url, archive, kManifestArchiveLimit, Tr("The file list")))
                return TManifestFetch::Failed;
            if (!fetch(base + kSignatureName, signature, kSignatureLimit, Tr("The release's signature")))
                throw ESignature("the signature " + base + kSignatureName + " cannot be had");
            try {
                VerifyManifestSignature(ReadWholeFile(signature), ManifestDigest(ReadWholeFile(archive)), key);
                Log(Tr("manifest signed with key %1", {key.Id()}));
                return TManifestFetch::Fetched;
            } catch (const ESignatureMismatch& e) {
                if (attempt == 2) throw;
                Log(Tr("%1; fetching both again", {e.Message()}));
            }
        }
    } catch (const Exception& e) {
        LogFailure(Tr("manifest refused: %1", {e.Message()}));
        cause = Tr("The release was refused: %1. Nothing was changed; tell the game's service.", {e.Message()});
        DeleteFile(archive);
        return TManifestFetch::Refused;
    }
}

bool GFilesThread::FetchManifest(const std::string& archive) {
    manifestBase_ = UpdatesUrl;
    std::string cause;
    const TManifestFetch origin = FetchManifestFrom(UpdatesUrl, archive, cause);
    if (origin == TManifestFetch::Fetched) {
        manifestArchive_ = ReadWholeFile(archive);
        return true;
    }
    // The mirrors stand in for an origin that cannot be had, never for one
    // whose release was refused: those of the settings, then those of the
    // last release taken.
    std::vector<std::string> mirrors = Mirrors;
    for (std::string& known : KnownMirrors())
        if (std::ranges::find(mirrors, known) == mirrors.end()) mirrors.push_back(std::move(known));
    if (origin == TManifestFetch::Refused || mirrors.empty()) {
        Fail(cause);
        return false;
    }
    Log(Tr("the update server's file list cannot be had; asking the mirrors"));
    // Of the mirrors' releases, the newest not older than the client's.
    std::optional<int32_t> best;
    std::string tried = UpdatesUrl + ": " + cause;
    const std::string candidate = archive + ".mirror";
    for (const std::string& mirror : mirrors) {
        std::string why;
        if (FetchManifestFrom(mirror, candidate, why) != TManifestFetch::Fetched) {
            tried += "; " + mirror + ": " + why;
            continue;
        }
        const int32_t rev = RevisionOf(candidate);
        if (rev < LocalRevision || (best && rev <= *best)) {
            Log(Tr("mirror %1 holds revision %2; it is not taken", {mirror, std::to_string(rev)}));
            DeleteFile(candidate);
            continue;
        }
        best = rev;
        manifestBase_ = mirror;
        if (!RenameFile(candidate, archive))
            throw EInOutError("Cannot rename \"" + candidate + "\". " + SysErrorMessage(LastError()));
    }
    if (!best) {
        Fail(Tr("No server of the release could give its file list: %1. Check the connection, then try again.",
                {tried}));
        return false;
    }
    Log(Tr("file list of revision %1 from mirror %2", {std::to_string(*best), manifestBase_}));
    manifestArchive_ = ReadWholeFile(archive);
    return true;
}

std::vector<std::string> GFilesThread::KnownMirrors() const {
    std::string text;
    if (ReadWholeFile(StagingDir() + kKnownMirrorsName, text) != 0) return {};
    std::vector<std::string> mirrors;
    // The first line names the update server they are the mirrors of: a
    // client moved to another keeps none.
    bool ofThisServer = false;
    for (size_t from = 0, end; from < text.size(); from = end + 1) {
        end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        if (from == 0) {
            ofThisServer = line == UpdatesUrl;
            if (!ofThisServer) return {};
            continue;
        }
        if (const std::optional<std::string> base = MirrorBase(line); base && *base == line && line != UpdatesUrl)
            mirrors.push_back(line);
    }
    return ofThisServer ? mirrors : std::vector<std::string>();
}

void GFilesThread::KeepMirrors(const std::vector<std::string>& mirrors) {
    const std::string file = StagingDir() + kKnownMirrorsName, next = file + ".new";
    // A release without mirrors leaves nothing behind.
    if (mirrors.empty()) {
        DeleteFile(file);
        return;
    }
    std::string text = UpdatesUrl + "\n";
    for (const std::string& mirror : mirrors) text += mirror + "\n";
    if (std::string kept; ReadWholeFile(file, kept) == 0 && kept == text) return;
    try {
        WriteWholeFile(next, text);
        if (!RenameFile(next, file))
            throw EInOutError("Cannot rename \"" + next + "\". " + SysErrorMessage(LastError()));
    } catch (const Exception& e) {
        // The run goes on: only a later one that cannot reach the update
        // server misses them.
        DeleteFile(next);
        LogFailure(Tr("cannot keep the release's mirrors: %1", {e.Message()}));
    }
}

int32_t GFilesThread::RevisionOf(const std::string& archive) {
    // The unpack takes its archive; the candidate stays.
    const std::string copy = archive + ".read", text = archive + ".txt";
    if (!CopyFile(archive, copy)) return -1;
    try {
        UnpackFile(copy, text, TExpectedContent::AtMost(kManifestLimit));
        const int32_t rev = ReadManifest(text, [](int32_t) { return false; }).rev;
        DeleteFile(text);
        return rev;
    } catch (const std::exception& e) {
        DeleteFile(text);
        Log(Tr("the file list %1 does not read: %2", {archive, e.what()}));
        return -1;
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
