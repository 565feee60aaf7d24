// The worker's downloads: one URL into one local file, with progress,
// through the run's one transfer engine.
#include <chrono>
#include <cstdint>

#include "net/HttpClient.h"
#include "platform/FileIO.h"
#include "release/ManifestPath.h"
#include "release/ReleaseNames.h"
#include "support/BZip2.h"
#include "support/FileDigests.h"
#include "update/FileSources.h"
#include "update/GetFilesThr.h"
#include "update/RunRecords.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// The file gauge moves a piece at a time, as it always has.
constexpr int64_t kDownloadPiece = 1024;

}  // namespace

void GFilesThread::BoundSettings() {
    const unsigned allowed = TransfersAllowed(OpenFilesAllowed());
    if (MaxTransfers > allowed) {
        Log(Tr("MaxTransfers %1 held to %2, what the process may have open at once",
               {std::to_string(MaxTransfers), std::to_string(allowed)}));
        MaxTransfers = allowed;
    }
    if (Retry.firstDelay > Retry.maxDelay) {
        Log(Tr("RetryDelay %1 held to %2 ms",
               {std::to_string(Retry.firstDelay.count()), std::to_string(Retry.maxDelay.count())}));
        Retry.firstDelay = Retry.maxDelay;
    }
}

std::string GFilesThread::StrongDigestFor(const TFileEntry& entry) const {
    const auto content = Content.find(entry.path);
    return content == Content.end() ? std::string() : content->second.digest;
}

const std::vector<TPatchEntry>* GFilesThread::PatchesFor(const TFileEntry& entry) const {
    const auto content = Content.find(entry.path);
    return content == Content.end() || content->second.patches.empty() ? nullptr : &content->second.patches;
}

TFileRecord GFilesThread::RecordOf(const TFileEntry& entry) {
    TFileRecord file;
    file.entry = entry;
    // One that the walk will refuse (a size that does not read, a path it
    // may not write) is never fetched and fails the walk where it reaches it.
    try {
        file.local = LocalPath(BaseDir, entry.path);
        file.backup = LocalPath(BaseDir + "backup/", entry.path);
        file.size = entry.size.Bytes();
    } catch (const std::exception&) {
        file.refusal = std::current_exception();
    }
    const auto content = Content.find(entry.path);
    // The local file is named by its strong digest as it was checked; one
    // queued without a check is read when a patch asks.
    const auto localStrong = [this, &file] {
        auto known = localStrong_.find(file.entry.path);
        if (known == localStrong_.end())
            known = localStrong_.emplace(file.entry.path, DigestsOfFile(file.local, true, StopToken()).strong).first;
        return known->second;
    };
    file.sources = SourcesFor({entry, file.size.value_or(0), content == Content.end() ? nullptr : &content->second,
                               file.local, localStrong, StagingDir()});
    file.strong = StrongDigestFor(entry);
    return file;
}

void GFilesThread::SetUpServers(const std::vector<std::string>& listed) {
    std::vector<std::string> bases{UpdatesUrl};
    bases.insert(bases.end(), listed.begin(), listed.end());
    bases.insert(bases.end(), Mirrors.begin(), Mirrors.end());
    // A mirror kept from an earlier release that gave this one's list serves it too.
    if (!manifestBase_.empty()) bases.push_back(manifestBase_);
    servers_ = std::make_shared<TMirrorSet>(std::move(bases));
    if (servers_->Count() < 2) return;
    if (manifestBase_ != UpdatesUrl) servers_->SetAside(0, Tr("it could not be reached"));
    // A server serves this release only when its file list is the one the
    // run took: one that lags behind (or runs ahead) would hand out other
    // files under the same names. The lists come while the run checks the
    // client; only a run with files to fetch waits for them.
    const auto deadline = std::chrono::steady_clock::now() + ManifestTime;
    for (size_t i = 0; i < servers_->Count(); ++i) {
        if (servers_->Base(i) == manifestBase_ || !servers_->Usable(i)) continue;
        const std::string fileName = StagingDir() + "server-" + std::to_string(i) + ".lst.bz2";
        TTransferRequest request{servers_->Base(i) + kManifestArchiveName, fileName, kManifestArchiveLimit, false,
                                 deadline};
        request.revalidate = true;
        request.spare = true;
        serverLists_.push_back({i, fileName, Transfers().Fetch(std::move(request))});
    }
    LogServersSetAside();
}

void GFilesThread::SettleServers() {
    if (serverLists_.empty()) return;
    for (const auto& [server, fileName, transfer] : serverLists_) {
        const TTransferResult& result = transfer->Result();
        std::string content;
        const bool read = result.complete && !result.ErrorAnswer() && ReadWholeFile(fileName, content) == 0;
        DeleteFile(fileName);
        if (!read)
            servers_->SetAside(server, Tr("its file list cannot be had (%1)", {result.ErrorAnswer()
                                                                                   ? "HTTP " + std::to_string(result.status)
                                                                                   : result.error}));
        else if (content != manifestArchive_)
            servers_->SetAside(server, Tr("its file list is not this release's"));
    }
    serverLists_.clear();
    LogServersSetAside();
}

void GFilesThread::DropServerLists() {
    // Those that came tell what they found; the others are not waited for.
    std::erase_if(serverLists_, [](const TServerList& list) {
        if (list.transfer->Done()) return false;
        list.transfer->Cancel();
        list.transfer->Result();
        DeleteFile(list.fileName);
        return true;
    });
    SettleServers();
}

void GFilesThread::LogServersSetAside() {
    for (const std::string& note : servers_->TakeNotes()) Log(Tr("server set aside: %1", {note}));
}

std::shared_ptr<TTransfer> GFilesThread::FetchSource(const TFileRecord& file) {
    const TFileSource& source = file.Source();
    // No file comes from a mirror before its file list has been seen to be the run's.
    if (!serverLists_.empty()) SettleServers();
    TTransferRequest request{UpdatesUrl + source.path, source.partial, source.limit, true};
    // What is named by its path may have changed since a cache on the way
    // took it: the cache asks the server again.
    request.revalidate = !source.immutable;
    // With mirrors, any server of the release may serve it.
    if (servers_ && servers_->Count() > 1) {
        request.mirrors = servers_;
        request.path = source.path;
        request.immutable = source.immutable;
        request.avoid = file.avoid;
    }
    return Transfers().Fetch(std::move(request));
}

bool GFilesThread::AvoidServer(TFileRecord& file) {
    if (!servers_ || servers_->Count() < 2 || !file.servedBy) return false;
    file.avoid.resize(servers_->Count());
    if (!file.avoid[*file.servedBy])
        Log(Tr("%1 is set aside for %2: what it sent does not make the file",
               {servers_->Base(*file.servedBy), file.entry.path}));
    file.avoid[*file.servedBy] = true;
    return servers_->Pick(file.avoid).has_value();
}

TTransferEngine& GFilesThread::Transfers() {
    if (!transfers_) {
        TTransferSettings settings;
        settings.userAgent = kUserAgent;
        settings.timeouts = HttpTimeouts;
        settings.retry = Retry;
        settings.maxConnections = std::max(1u, MaxTransfers);
        settings.maxRate = MaxDownloadRate;
        settings.caFile = TrustedCertificates;
        transfers_ = std::make_unique<TTransferEngine>(std::move(settings), StopToken());
    }
    return *transfers_;
}

bool GFilesThread::FollowTransfer(const TTransfer& transfer, const std::string& asked, bool progress, bool whole,
                                  const TMeanwhile& meanwhile) {
    const auto started = std::chrono::steady_clock::now();
    const auto wait = [&](int64_t received) {
        if (!meanwhile) return transfer.WaitForChange(received);
        // Every change of a transfer of the run, and the stop, raises the
        // events; a count taken before looking misses none.
        TTransferEvents& events = Transfers().Events();
        for (;;) {
            const uint64_t seen = events.Count();
            const auto due = meanwhile();
            const TTransferProgress now = transfer.Progress();
            if (now.received != received || now.done) return now.received;
            events.WaitPast(seen, due);
        }
    };
    int64_t reported = 0;
    for (int64_t received = transfer.Received();; received = wait(received)) {
        if (progress) {
            // A try that started over takes the gauge back with it.
            if (received < reported) {
                reported = received;
                GaugeValue = GaugeBytes(reported);
                SetFileProgress();
            }
            for (; received - reported >= kDownloadPiece; reported += kDownloadPiece) {
                GaugeValue = GaugeBytes(reported + kDownloadPiece);
                SetFileProgress();
            }
        }
        if (transfer.Done() && transfer.Received() == received) break;
    }
    const TTransferResult& result = transfer.Result();
    // The servers it set aside on its way, and the one it came from.
    if (servers_) LogServersSetAside();
    const std::string& url = result.url.empty() ? asked : result.url;
    const std::string waitHeld =
        result.retryAfterCut < 0 ? std::string()
                                 : ", Retry-After " + std::to_string(result.retryAfterCut) + " s held to " +
                                       std::to_string(Retry.maxRetryAfter.count()) + " ms";
    if (!result.answered) {
        LogFailure(result.status == 0 ? Tr("cannot open %1: %2", {url, result.error + waitHeld})
                                      : Tr("download of %1 failed: %2", {url, result.error + waitHeld}));
        return false;
    }
    // The body's last bytes, then its end.
    for (int report = reported < result.size ? 2 : 1; progress && report > 0; --report) {
        GaugeValue = GaugeBytes(result.size);
        SetFileProgress();
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::string note = "fetched " + url + ": status " + std::to_string(result.status) + ", " +
                       std::to_string(result.size) + " bytes in " + std::to_string(took.count()) + " ms";
    if (result.tries > 1) note += ", " + std::to_string(result.tries) + " tries";
    if (result.resumed > 0) {
        note += ", continued from " + std::to_string(result.continuedFrom) + " bytes";
        if (result.resumed > 1) note += " (" + std::to_string(result.resumed) + " times)";
    }
    note += waitHeld;
    if (!result.complete) note += ", cut short: " + result.error;
    if (result.complete || !whole) {
        Log(note);
        return true;
    }
    LogFailure(note);
    return false;
}

bool GFilesThread::DownloadFile(const std::string& url, const std::string& fileName, bool progress, int64_t limit,
                                std::chrono::steady_clock::time_point deadline) {
    return Download(url, fileName, progress, limit, deadline).answered;
}

bool GFilesThread::DownloadBody(const std::string& url, const std::string& fileName, bool progress, int64_t limit,
                                const std::string& what, std::chrono::steady_clock::time_point deadline) {
    const TTransferResult result = Download(url, fileName, progress, limit, deadline);
    if (result.answered && !result.ErrorAnswer()) return true;
    if (result.ErrorAnswer()) {
        LogFailure(result.ErrorAnswerCause(url));
        DeleteFile(fileName);
    }
    Fail(DownloadCause(result, what));
    return false;
}

std::string DownloadCause(const TTransferResult& result, const std::string& what) {
    if (!result.answered)
        return Tr("%1 could not be downloaded (%2). Check the connection, then try again.", {what, result.error});
    const std::string status = std::to_string(result.status);
    if (result.status == 404 || result.status == 410)
        return Tr("%1 is missing on the update server (HTTP %2). Tell the game's service.", {what, status});
    return Tr("The update server answered HTTP %1 for %2. Try again later.", {status, what});
}

std::string DownloadFailure(const TTransferResult& result) {
    if (!result.answered) return "its download failed: " + result.error;
    std::string cause = "its download ended with status " + std::to_string(result.status);
    if (!result.complete) cause += ", cut short";
    return result.error.empty() ? cause : cause + ": " + result.error;
}

TTransferResult GFilesThread::Download(const std::string& url, const std::string& fileName, bool progress,
                                       int64_t limit, std::chrono::steady_clock::time_point deadline) {
    GaugeValue = 0;
    // What is fetched by its path may have changed since a cache on the way
    // took it: the cache asks the server again.
    TTransferRequest request{url, fileName, limit, false, deadline};
    request.revalidate = true;
    const std::shared_ptr<TTransfer> transfer = Transfers().Fetch(std::move(request));
    // The file list and the launcher's own executable come before the check.
    FollowTransfer(*transfer, url, progress, false, [&] {
        return ReportProgress(TRunProgressReport::Manifest(transfer->Received()));
    });
    GaugeValue = 0;
    SetFileProgress();
    return transfer->Result();
}

}  // namespace quarnel
