// The update run: what one worker does from start to end.
#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/FileSys.h"
#include "platform/OwnFile.h"
#include "release/ClientFolder.h"
#include "update/GetFilesThr.h"
#include "release/Manifest.h"
#include "release/Signature.h"
#include "update/Staging.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

constexpr const char* kFailed = "Ошибка обновления";
constexpr const char* kCancelled = "Обновление отменено";

}  // namespace

void GFilesThread::Execute() {
    const std::string folder = GetCurrentDir();
    BaseDir = folder + "/";
    const std::string staging = StagingDir();
    // Nothing could be installed, logged or stored: the player is told why
    // and keeps the game as it is.
    if (!MayWriteFolder(folder)) {
        StatusText = Tr("Cannot write to this folder: run the game from a writable folder or as its owner");
        ShowStatus();
        ShowButtons();
        return;
    }
    const TFileLock lock(BaseDir + kRunLockName);
    if (!lock.Held()) {
        // The log is another run's now, or cannot be had; a lock that could
        // not be made says why.
        if (!lock.Busy()) LogFailure(lock.Cause());
        StatusText = lock.Busy() ? Tr("Another update is running in this folder") : kFailed;
        ShowStatus();
        ShowButtons();
        return;
    }
    // Whatever a run before this one left in flight, killed or closed
    // mid-way, goes, but for downloads it can continue; only this run works
    // in the folder now.
    std::string stagingFailure;
    try {
        ClearStaging(staging);
        MakeOwnFolder(staging);
    } catch (const Exception& e) {
        stagingFailure = e.Message();
    }
    const std::string noLog = log_.Open(BaseDir + kLogName, staging);
    if (!noLog.empty()) LogFailure(noLog);
    Logged = noLog.empty();
    Log(ForceFullCheck ? Tr("run: %1, full check, at revision %2", {UpdatesUrl, std::to_string(LocalRevision)})
                       : Tr("run: %1, at revision %2", {UpdatesUrl, std::to_string(LocalRevision)}));
    for (const std::string& note : SettingsNotes) Log(note);
    BoundSettings();

    const std::string manifest = BaseDir + kManifestName;
    // The normal files are checked only for a newer release, or when every
    // file is to be checked.
    const auto checksNormalFiles = [this](int32_t rev) { return ForceFullCheck || LocalRevision < rev; };
    // An error no step handles ends the run as a failed one, never silently
    // with the buttons gone: the manifest is removed, and no revision is
    // stored.
    try {
        // Nothing can be fetched where the staging folder cannot be had.
        if (!stagingFailure.empty()) throw EInOutError(stagingFailure);
        HideButtons();
        StatusText = "Загрузка списка обновлений";
        ShowStatus();
        ReportProgress(TRunProgressReport::Manifest(), true);
        const std::string archive = staging + kManifestArchiveName;
        bool fetched = false;
        if (!UpdatesUrl.empty()) {
            if (UpdatesUrl.back() != '/') UpdatesUrl += '/';
            fetched = FetchManifest(archive);
        } else {
            LogFailure(Tr("no update address: UpdatesUrl is not set"));
            Fail(Tr("No update address: set UpdatesUrl in %1.", {kSettingsFileName}));
        }
        if (!fetched) {
            StatusText = kFailed;
            DeleteFile(manifest);
        } else {
            StatusText = "";
            ShowStatus();
            try {
                UnpackFile(archive, manifest, TExpectedContent::AtMost(kManifestLimit));
            } catch (const std::exception& e) {
                LogFailure(Tr("cannot unpack the manifest: %1", {e.what()}));
                Fail(Tr("The file list from the update server is damaged. Try again later; if it stays so, tell the "
                        "game's service."));
                StatusText = kFailed;
                ShowStatus();
                DeleteFile(manifest);
            }
        }

        if (FileExists(manifest)) {
            PendingFiles.clear();
            // A manifest cut short or badly written is refused before anything is acted on.
            const TManifest release = ReadManifest(manifest, checksNormalFiles);
            Log(Tr("manifest revision %1", {std::to_string(release.rev)}));
            if (!UpdateKey.empty()) CheckSignedRelease(release);
            if (release.modHosts) PatchHosts(release.hosts);
            SetUpServers(release.mirrors);
            KeepMirrors(release.mirrors);
            Content = ArchivesOnly ? decltype(Content)() : release.content;
            localStrong_.clear();
            selfInstalledBytes_.reset();
            if (release.self) SelfUpdate(*release.self);
            CheckFileList(release.critical);
            if (checksNormalFiles(release.rev)) {
                if (BackupEnabled == 1) {
                    DeleteDirectory(BaseDir + "backup");
                    if (!CreateDirectory(BaseDir + "backup"))
                        throw EInOutError(Tr("Cannot create folder \"%1\". %2",
                                             {BaseDir + "backup", SysErrorMessage(LastError())}));
                }
                CheckFileList(release.normal);
            }
            DownloadPending();
            if (!InstallFailed) Outcome = PendingFiles.empty() ? TRunOutcome::UpToDate : TRunOutcome::Updated;
            // A file left as it was (the launcher's own, too) is a failed
            // update, whatever status came last; a check that found nothing
            // to do says so.
            if (InstallFailed && StatusText != kFailed) StatusText = "Update Failed";
            if (Outcome == TRunOutcome::UpToDate && StatusText.empty()) StatusText = Tr("The game is up to date");
            PendingFiles.clear();
            DeleteFile(manifest);
            // The revision says the client is at it: a run that left a file
            // stale, or was stopped, keeps the old one, so the next run
            // checks every file again.
            if (LocalRevision < release.rev && !InstallFailed && !Terminated()) {
                LocalRevision = release.rev;
                StoreRevision();
            }
        }
    } catch (const std::exception& e) {
        Outcome = TRunOutcome::Failed;
        LogFailure(Tr("run ended: %1", {e.what()}));
        Fail(dynamic_cast<const ESignature*>(&e)
                 ? Tr("The release was refused: %1. Nothing was changed; tell the game's service.", {e.what()})
                 : Tr("The update stopped: %1", {e.what()}));
        PendingFiles.clear();
        DeleteFile(manifest);
        StatusText = kFailed;
    }
    // The files are right, but the player has to hear that the hosts file is not.
    if (HostsUnchanged && Outcome != TRunOutcome::Failed) StatusText = kHostsUnchanged;
    // Whatever the steps made of a stop (failed downloads, a closed window),
    // the run was cancelled.
    const bool cancelled = Terminated();
    if (cancelled) {
        Outcome = TRunOutcome::Cancelled;
        StatusText = kCancelled;
        // What failed on the way failed because of the stop.
        cause_ = Tr("The update was cancelled; what came stays for the next run.");
    }
    // A mirror's file list that has not come by now is not waited for.
    DropServerLists();
    // Every task of the run has ended; its threads go with it.
    executor_.reset();
    // Downloads kept for later stay in the staging folder.
    if (stagingFailure.empty()) {
        try {
            ClearStaging(staging);
        } catch (const Exception& e) {
            LogFailure(e.Message());
        }
    }
    // The status is the system's fixed text, logged as shown.
    const std::string outcome = cancelled             ? Tr("cancelled")
                                : StatusText.empty() ? Tr("nothing to update")
                                                     : StatusText;
    Log(Tr("outcome: %1, at revision %2", {outcome, std::to_string(LocalRevision)}));
    log_.Close();
    ReportEnd(Outcome == TRunOutcome::UpToDate || Outcome == TRunOutcome::Updated);
    ShowStatus();
    ShowButtons();
}

}  // namespace quarnel
