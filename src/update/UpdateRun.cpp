// The update run: what one worker does from start to end.
#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/FileSys.h"
#include "platform/IntConv.h"
#include "release/ClientFolder.h"
#include "update/GetFilesThr.h"
#include "release/LstFile.h"
#include "update/Misc.h"
#include "update/Staging.h"

namespace quarnel {

namespace {

constexpr const char* kFailed = "Ошибка обновления";
constexpr const char* kCancelled = "Обновление отменено";
// A 100,000-entry manifest is about 8 MB.
constexpr int64_t kManifestLimit = 256 << 20;

}  // namespace

void GFilesThread::Execute() {
    BaseDir = GetCurrentDir() + "/";
    const std::string staging = StagingDir();
    const TFileLock lock(BaseDir + kRunLockName);
    if (!lock.Held()) {
        StatusText = kFailed;
        ShowStatus();
        ShowButtons();
        return;
    }
    // Whatever a run before this one left in flight, killed or closed
    // mid-way, goes, but for downloads it can continue; only this run works
    // in the folder now.
    ClearStaging(staging);
    ForceDirectories(staging);
    log_.Open(BaseDir + kLogName, staging);
    Log("run: " + UpdatesUrl + (ForceFullCheck ? ", full check" : "") + ", at revision " +
        std::to_string(LocalRevision));

    const std::string manifest = BaseDir + kManifestName;
    std::unique_ptr<TListFile> list;
    // An error no step handles ends the run as a failed one, never silently
    // with the buttons gone: the manifest is closed and removed, and no
    // revision is stored.
    try {
        HideButtons();
        StatusText = "Загрузка списка обновлений";
        ShowStatus();
        const std::string archive = staging + kManifestArchiveName;
        bool fetched = false;
        if (!UpdatesUrl.empty()) {
            if (UpdatesUrl.back() != '/') UpdatesUrl += '/';
            fetched = FetchManifest(archive);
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
                LogFailure(std::string("cannot unpack the manifest: ") + e.what());
                StatusText = kFailed;
                ShowStatus();
                DeleteFile(manifest);
            }
        }

        if (FileExists(manifest)) {
            PendingFiles = std::make_unique<TStringList>();
            list = std::make_unique<TListFile>(manifest);
            // A manifest cut short or badly written is refused before anything is acted on.
            list->CheckBlocks();
            const int32_t revision = StrToInt(list->ReadValue("settings", "Rev"));
            Log("manifest revision " + std::to_string(revision));
            if (!UpdateKey.empty()) CheckSignedRelease(*list, revision);
            if (StrToInt(list->ReadValue("settings", "ModHosts")) == 1) PatchHosts(list->ReadSection("hosts"));
            SelfEntry = list->ReadSection("self")[0];
            if (SelfEntry != "FAIL") SelfUpdate(SelfEntry);
            CheckFileList(list->ReadSection("files_critical"));
            if (ForceFullCheck || LocalRevision < revision) {
                if (BackupEnabled == 1) {
                    DeleteDirectory(BaseDir + "backup");
                    if (!CreateDirectory(BaseDir + "backup"))
                        throw EInOutError("Cannot create folder \"" + BaseDir + "backup\". " +
                                          SysErrorMessage(LastError()));
                }
                CheckFileList(list->ReadSection("files_normal"));
            }
            DownloadPending();
            if (!InstallFailed) Outcome = PendingFiles->Count() == 0 ? TRunOutcome::UpToDate : TRunOutcome::Updated;
            list.reset();
            PendingFiles.reset();
            DeleteFile(manifest);
            // The revision says the client is at it: a run that left a file
            // stale, or was stopped, keeps the old one, so the next run
            // checks every file again.
            if (LocalRevision < revision && !InstallFailed && !Terminated()) {
                LocalRevision = revision;
                StoreRevision();
            }
        }
    } catch (const std::exception& e) {
        Outcome = TRunOutcome::Failed;
        LogFailure(std::string("run ended: ") + e.what());
        list.reset();
        PendingFiles.reset();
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
    }
    // Downloads kept for later stay in the staging folder.
    ClearStaging(staging);
    Log("outcome: " +
        (cancelled ? std::string("cancelled")
                   : StatusText.empty() ? std::string("nothing to update") : StatusText) +
        ", at revision " + std::to_string(LocalRevision));
    log_.Close();
    ShowStatus();
    ShowButtons();
}

}  // namespace quarnel
