// The worker's replacement of the launcher's own executable.
#include "net/HttpClient.h"
#include "platform/Process.h"
#include "platform/UpdateScript.h"
#include "support/BZip2.h"
#include "support/md5.h"
#include "update/GetFilesThr.h"
#include "update/QueueProgress.h"
#include "update/RunRecords.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "platform/Exceptions.h"
#include "text/Translate.h"

namespace quarnel {

void GFilesThread::SelfUpdate(const TFileEntry& entry) {
    const std::string executable = LocalPath(BaseDir, entry.path);
    if (DigestToHex(DigestFile(executable)) == entry.md5) return;
    // The launcher's own file is a record as any other: its sources, from
    // any server of the release, each taking over from the one before as
    // Transition says. Only where it goes differs: beside the executable,
    // for the script to swap in, unless nothing runs from it.
    std::vector<TFileRecord> records;
    records.push_back(RecordOf(entry));
    TFileRecord& file = records.front();
    if (file.refusal) std::rethrow_exception(file.refusal);
    // It comes before the other files are checked, so its room on the disk
    // is checked alone, before its first byte.
    if (!RoomFor(records)) {
        StatusText = "Update Failed";
        InstallFailed = true;
        return;
    }
    // Its source's bytes are the totals shown while it comes.
    TQueueProgress queue({});
    const std::string target = SelfUpdateInPlace ? executable : executable + ".New";
    const TExpectedContent expected = TExpectedContent::Entry(*file.size, entry.md5, file.strong);
    // A failed source hands over to the next, which the log tells; false
    // when the file failed for good instead.
    const auto fallsBack = [&](TSourceEvent event, const std::string& failedSource, bool anotherServer) {
        const size_t was = file.fate.source;
        if (file.Take(Terminated() ? TSourceEvent::Stopped : event, anotherServer).state != TFileState::Queued)
            return false;
        if (file.fate.source == was)
            Log(Tr("the %1 of %2 did not serve (%3); it comes from another server",
                   {failedSource, entry.path, file.cause}));
        else
            Log(Tr("the %1 of %2 did not serve (%3); its %4 follows",
                   {failedSource, entry.path, file.cause, file.Source().name}));
        return true;
    };
    while (file.State() == TFileState::Queued) {
        const TFileSource source = file.Source();
        const std::shared_ptr<TTransfer> transfer = FetchSource(file);
        file.transfer = transfer;
        file.Take(TSourceEvent::Started);
        // One that takes over from a failed source counts at its own size.
        queue = TQueueProgress({file.WireBytes()});
        queue.InHand(entry.path);
        queue.Started(0, [transfer] { return transfer->Received(); });
        ReportProgress(queue.Report(), true);
        const bool fetched = FollowTransfer(*transfer, UpdatesUrl + source.path, true, true,
                                            [&] { return ReportProgress(queue.Report()); });
        GaugeValue = 0;
        SetFileProgress();
        const TTransferResult result = transfer->Result();
        file.servedBy = result.server;
        if (!fetched || result.ErrorAnswer()) {
            file.cause = result.ErrorAnswer() ? result.ErrorAnswerCause(result.url) : DownloadFailure(result);
            if (result.ErrorAnswer()) LogFailure(file.cause);
            ForgetDownloaded(source.partial);
            if (fallsBack(TSourceEvent::NotServed, source.name, false)) continue;
            Fail(DownloadCause(result, entry.path));
            InstallFailed = true;
            return;
        }
        file.Take(TSourceEvent::Arrived);
        try {
            TakeDownloaded(source.partial, source.archive);
            file.Take(TSourceEvent::Handed);
            UnpackFile(source.archive, target, expected, source.coding);
            file.Take(TSourceEvent::Installed);
            queue.Handled(0);
            ReportProgress(queue.Report(), true);
        } catch (const std::exception& e) {
            file.cause = e.what();
            // Bytes that do not make the file tell of the server that sent them.
            if (fallsBack(TSourceEvent::Damaged, source.name, AvoidServer(file))) continue;
            FailSelfUpdate(entry, file.cause);
            return;
        }
    }
    if (SelfUpdateInPlace) {
        // Not the launcher: nothing runs from the executable's file, so the
        // new one took its place at once and the run goes on.
        selfInstalledBytes_ = file.WireBytes();
        Log(Tr("installed the new launcher %1", {entry.path}));
        return;
    }
    try {
        WriteUpdateScript(BaseDir, executable.substr(BaseDir.size()), LauncherPid, ScriptDelay);
        RunProgram(BaseDir + kUpdateScript);
        Log(Tr("started the swap to the new launcher %1", {entry.path}));
    } catch (const std::exception& e) {
        FailSelfUpdate(entry, e.what());
    }
}

void GFilesThread::FailSelfUpdate(const TFileEntry& entry, const std::string& cause) {
    // The executable stays: here the system would let a running program's
    // file be deleted, and the player keep no launcher.
    LogFailure(Tr("cannot update the launcher %1: %2", {entry.path, cause}));
    Fail(Tr("%1 could not be installed: %2", {entry.path, cause}));
    StatusText = "Update Failed";
    InstallFailed = true;
}

}  // namespace quarnel
