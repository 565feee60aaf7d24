// The update worker: one update run on a thread of its own, reaching the
// window only through the operations of its UI channel.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "concurrency/TaskPool.h"
#include "concurrency/Thread.h"
#include "net/HttpClient.h"
#include "net/TransferEngine.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "release/ClientFolder.h"
#include "release/Manifest.h"
#include "release/StringList.h"
#include "text/SafeText.h"
#include "update/RunLog.h"
#include "update/RunProgress.h"
#include "update/Unpack.h"
#include "update/UpdateView.h"

namespace quarnel {

struct TFileRecord;

// The manifest has no entry to bound it. A 100,000-entry manifest is about
// 8 MB, and compresses to a fraction of that.
inline constexpr int64_t kManifestArchiveLimit = 64 << 20;
// Unpacked, a 100,000-entry manifest is about 8 MB.
inline constexpr int64_t kManifestLimit = 256 << 20;

// The status that says the release's host entries could not be added.
inline constexpr const char* kHostsUnchanged = "Файл hosts не изменён";

// How a run ended, whatever its last status text says. A cancelled run was
// stopped before its end (Terminate): it stored no revision, and what it
// downloaded in part stays for the next run to continue.
enum class TRunOutcome { Failed, UpToDate, Updated, Cancelled };

// Why a download failed, for the player; what names the file.
std::string DownloadCause(const TTransferResult& result, const std::string& what);
// Why a download failed, for the log.
std::string DownloadFailure(const TTransferResult& result);

class GFilesThread : public TThread {
public:
    // view is touched only through the channel, on the UI thread that
    // mainThread stands for; it must outlive the queue's closing. What the
    // view wants of the worker is read here, on that thread, once.
    GFilesThread(std::shared_ptr<TMainThreadQueue> mainThread, TUpdateView& view);

    int32_t GaugeValue = 0;
    std::string StatusText;
    // The entries the run will install, in the order it installs them.
    std::vector<TFileEntry> PendingFiles;
    // The faster ways to the files that the release lists beside their
    // archives (TManifest::content), by manifest path; set by the run from
    // the manifest unless ArchivesOnly is set, when every file comes from
    // its archive, as the first launchers take them.
    std::map<std::string, TContentEntry> Content;
    bool ArchivesOnly = false;
    // Base addresses of mirrors of the release besides those it lists
    // itself (Mirrors in the settings), each ending in "/".
    std::vector<std::string> Mirrors;
    // What the run's log is told of the settings when it begins: keys the
    // settings file writes that are none the program reads.
    std::vector<std::string> SettingsNotes;
    int32_t BackupEnabled = 0;
    int32_t LocalRevision = 0;
    bool ForceFullCheck = false;
    int32_t GaugeSelector = 0;
    std::string UpdatesUrl;
    // The operator's public key (UpdateKey): when set, the run takes only a
    // manifest signed with it, not expired and not older than LocalRevision.
    std::string UpdateKey;
    std::string BaseDir;
    TStream* SourceStream = nullptr;

    // How long a download may stall before it counts as broken.
    THttpTimeouts HttpTimeouts;
    // When a broken download is tried again.
    TRetryPolicy Retry;
    // Downloads under way at once, and their bytes per second together (0:
    // no limit). A run holds MaxTransfers to what the process may open
    // (TransfersAllowed) and Retry.firstDelay to Retry.maxDelay.
    unsigned MaxTransfers = 32;
    int64_t MaxDownloadRate = 0;
    // The file list, with its signature, arrives within this time or the run fails.
    std::chrono::milliseconds ManifestTime = std::chrono::minutes(5);
    // Entries of this many bytes or more unpack as their archive arrives.
    int64_t UnpackArrivingFrom = int64_t{16} << 20;
    // Certificates trusted instead of the system's; only tests set it.
    std::string TrustedCertificates;
    // The folder of the system's hosts file, with a trailing "/".
    std::string HostsDir = SystemHostsDir();
    // Whether this process may write a file: the system's answer unless a
    // test stands in.
    bool (*MayWrite)(const std::string& path) = FileWritable;
    // Whether this process may create files in the client folder: the
    // system's answer unless a test stands in.
    bool (*MayWriteFolder)(const std::string& folder) = FileWritable;
    // The bytes free on the disk of the client folder: the system's answer
    // unless a test stands in.
    int64_t (*FreeSpace)(const std::string& folder) = DiskFreeBytes;
    // pkexec and the first of places that holds a helper the system's
    // administrator installed; empty when none does. A file the update
    // server could have delivered is never run as root.
    static std::vector<std::string> FindHostsHelper(const std::vector<std::string>& places);
    // The quarnel-hosts helper beside this program, then where the package
    // installs it.
    static std::vector<std::string> FindHostsHelper();
    // The command that merges the host entries given on its standard input
    // into the system's hosts file, for when this process may not write it;
    // empty when there is none.
    std::vector<std::string> HostsHelper = FindHostsHelper();
    // Set by a run that had host entries to add and could not add them.
    bool HostsUnchanged = false;
    // The process the self-update script ends before it replaces the
    // executable: the launcher itself.
    int LauncherPid = CurrentProcessId();
    // How long that script waits between ending the launcher and touching its file.
    std::chrono::seconds ScriptDelay = std::chrono::seconds(2);
    // Set by a program that is not the launcher (the console updater): a new
    // launcher executable is put in place by a rename, and the run goes on.
    bool SelfUpdateInPlace = false;

    // Set by the run as it ends: failed unless the manifest was read and
    // every file it queued was installed.
    TRunOutcome Outcome = TRunOutcome::Failed;
    // Set once the run has opened its log; a run that found its folder
    // read-only or taken by another run ended before, and told nothing there.
    bool Logged = false;

protected:
    // One update run: manifest, hosts, self-update, verification, repair
    // and the revision reached.
    void Execute() override;

    // Fetches the manifest archive into archive; with UpdateKey, its
    // signature too, and verifies it. False, with nothing left at archive,
    // when either cannot be had or the signature is refused; the log says why.
    bool FetchManifest(const std::string& archive);
    enum class TManifestFetch { Fetched, Failed, Refused };
    // The file list of the server at base into archive, with its signature
    // checked when there is an UpdateKey: Failed when it cannot be had,
    // Refused when its signature does not hold; cause says why in the
    // player's words. Tells the player nothing itself.
    TManifestFetch FetchManifestFrom(const std::string& base, const std::string& archive, std::string& cause);
    // The mirrors of the last release the client took from UpdatesUrl, kept
    // in the staging folder between runs; KeepMirrors keeps those of the
    // release the run took, once its file list holds (signed, when it must
    // be), the log told when they cannot be kept.
    std::vector<std::string> KnownMirrors() const;
    void KeepMirrors(const std::vector<std::string>& mirrors);
    // The revision of the file list in archive, which stays; -1 when it does not read.
    int32_t RevisionOf(const std::string& archive);
    // Raises ESignature, naming the reason, when a signed manifest has
    // expired, carries no Expires, or is older than the client's revision.
    void CheckSignedRelease(const TManifest& manifest);

    // Fetches url into fileName, reporting the bytes received on the file
    // gauge when progress is on. False, with nothing left at fileName, when
    // the URL cannot be opened, the local file cannot be written, or the body
    // grows past limit bytes.
    bool DownloadFile(const std::string& url, const std::string& fileName, bool progress, int64_t limit,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // DownloadFile, but an error answer (HTTP 400 and up) fails too: its
    // page is not kept, and the log names the status and the URL.
    // what names the file for the player.
    bool DownloadBody(const std::string& url, const std::string& fileName, bool progress, int64_t limit,
                      const std::string& what,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Holds the settings that bound the run's waits and open files to their
    // maxima, noting each one held.
    void BoundSettings();
    // The release's servers for the run's files: the origin, the mirrors
    // the release lists, those of the settings; the origin is set aside when
    // the list came from a mirror. Starts fetching the mirrors' file lists
    // without waiting for them.
    void SetUpServers(const std::vector<std::string>& listed);
    // Waits for the mirrors' file lists: a mirror whose list cannot be had
    // or is not the one the run took is set aside.
    void SettleServers();
    // At the run's end: the lists that came are settled, the others dropped.
    void DropServerLists();
    // Logs the servers set aside since the last call, each with its reason.
    void LogServersSetAside();
    // Starts the download of the source a file stands at from the release's
    // servers, those it avoids last.
    std::shared_ptr<TTransfer> FetchSource(const TFileRecord& file);
    // The server that sent a file bytes that do not make it is avoided for
    // that file from now on. Whether another server is left for it.
    bool AvoidServer(TFileRecord& file);
    // The run's one engine for every download, made at the first.
    TTransferEngine& Transfers();
    // The run's one pool for the work beside the walk (digests, unpacks
    // ahead and as archives arrive), made at the first use: room for every
    // unpack at once, and for both threads of each archive unpacking as it
    // arrives.
    TTaskPool& Executor();
    static unsigned ExecutorThreads();
    // Reports a transfer's bytes on the file gauge as they arrive, in
    // pieces of 1024, until it ends; then notes its end in the log. False,
    // the failure noted, unless an answer's body arrived (in full, when
    // whole is set). meanwhile, when given, is called while it waits
    // whenever any transfer of the run changes or ends, and by the time it
    // returns at the latest.
    using TMeanwhile = std::function<std::chrono::steady_clock::time_point()>;
    bool FollowTransfer(const TTransfer& transfer, const std::string& url, bool progress, bool whole,
                        const TMeanwhile& meanwhile = {});

    // Unpacks a bzip2 archive into destination and deletes the archive. The
    // destination is replaced only by a complete unpack that is as expected;
    // raises on failure.
    void UnpackFile(const std::string& archive, const std::string& destination, const TExpectedContent& expected,
                    const TArchiveCoding& coding = {});
    // Copies the decompressed bytes of source into destination, with progress.
    void UnpackStream(TStream& source, TStream& destination, const TArchiveCoding& coding = {});
    // Reports the compressed bytes taken in so far on the file gauge.
    void UnpackProgress(TStream& sender);

    // Queues in PendingFiles every entry of a file section whose local file
    // is missing or differs from its digest.
    void CheckFileList(const std::vector<TFileEntry>& section);
    // Downloads, backs up and installs every queued entry; leaves the
    // verdict in StatusText.
    void DownloadPending();
    struct TWalkEnd {
        // A file was not installed, or the walk stopped before the end.
        bool failed = false;
        bool stopped = false;
    };
    // Whether the disk of the client folder has room for all that the
    // queue writes, the margin kept; when not, the log and the player are
    // told how much is missing, before any byte is fetched.
    bool RoomFor(const std::vector<TFileRecord>& files);
    // The walk over files: downloads ahead, installs in order. A file whose
    // source fails takes its next one (Transition) and is fetched again in
    // a pass after the others, until every file is settled.
    TWalkEnd WalkRecords(std::vector<TFileRecord>& files);
    // One pass of the walk over the records of pass, all of them queued.
    TWalkEnd WalkPass(std::vector<TFileRecord>& files, const std::vector<size_t>& pass);
    // The strong digest the release lists for entry's content; empty when none.
    std::string StrongDigestFor(const TFileEntry& entry) const;
    // The patches the release lists for entry's content; null when none.
    const std::vector<TPatchEntry>* PatchesFor(const TFileEntry& entry) const;
    // The record of a queued entry: where its bytes may come from, best
    // first (a patch from the local file as it is, the zstd copy, the
    // archive), and what the file must come out as.
    TFileRecord RecordOf(const TFileEntry& entry);

    // Merges the manifest's host entries into the system's hosts file: itself
    // when it may write the file, otherwise through HostsHelper. When neither
    // can, the run goes on with HostsUnchanged set. Raises when the file
    // cannot be read.
    void PatchHosts(const std::vector<THostEntry>& entries);
    // Hands input to HostsHelper: empty when it merged the entries,
    // otherwise the reason in the player's words, the log told the details.
    std::string RunHostsHelper(const std::string& input);
    // Replaces the launcher's own executable when the [self] entry differs
    // from it, through a script that restarts the launcher.
    void SelfUpdate(const TFileEntry& entry);
    // The launcher's own file was not updated, and why.
    void FailSelfUpdate(const TFileEntry& entry, const std::string& cause);

    // The UI channel: each runs on the UI thread while the worker waits.
    void ShowStatus();
    void SetGaugeMax();
    void SetFileProgress();
    void SetTotalProgress();
    // A byte count as a gauge value: past 2 GiB the gauge holds full
    // instead of wrapping.
    static int32_t GaugeBytes(int64_t bytes) { return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)); }
    void StoreRevision();
    // Hands the view the run's progress as report tells it, stamped with
    // the line's bytes and the time: at once when now is set or the phase
    // changed, otherwise only a tenth of a second after the last one.
    // Returns when a report kept back is due, for a caller that waits;
    // max() when this one was handed over.
    std::chrono::steady_clock::time_point ReportProgress(TRunProgressReport report, bool now = false);
    // The run's last report once more, as its end.
    void ReportEnd(bool succeeded);
    void HideButtons();
    void ShowButtons();

    // Where the run keeps what is in flight, ending in "/".
    std::string StagingDir() const { return BaseDir + kStagingDirName + "/"; }

    // Notes a line in the run's log, and hands it to a view that wants it;
    // LogFailure notes why something failed.
    void Log(const std::string& text) { Note(false, text); }
    void LogFailure(const std::string& text) { Note(true, text); }
    // The run failed, and why, in the player's words; the first cause
    // stays, as what follows it is most often its consequence. The
    // addresses in it go without their passwords.
    void Fail(const std::string& cause) {
        if (cause_.empty()) cause_ = MaskCredentials(cause);
    }
    // A queued entry, or the launcher's own executable, was not installed.
    bool InstallFailed = false;

private:
    TTransferResult Download(const std::string& url, const std::string& fileName, bool progress, int64_t limit,
                             std::chrono::steady_clock::time_point deadline);
    void SetProgress(TUpdateView::TGaugeIndex index);
    void Note(bool failure, const std::string& text);
    // On the UI thread: brings the view's gauge up to a position kept back,
    // then copies it, so the worker knows what the window shows.
    void SyncGauge(TUpdateView::TGaugeIndex index);

    TUpdateView& view_;
    // The view's wishes, as it told them when the worker was made: the
    // worker never asks the view itself, which may be gone.
    const bool wantsNotes_;
    const bool wantsEveryReport_;
    const std::chrono::steady_clock::duration progressInterval_;
    TRunLog log_;
    std::string cause_;
    // Why the host entries were not added, in the player's words; told at
    // the run's end whether or not the run failed.
    std::string hostsCause_;
    std::unique_ptr<TTransferEngine> transfers_;
    std::optional<TTaskPool> executor_;
    // The strong digests of local files that may be patched, taken as they
    // were checked, by manifest path.
    std::map<std::string, std::string> localStrong_;
    // The bytes the launcher's own file took on the wire, once it was
    // installed in place and the run goes on; the walk's totals count them.
    std::optional<int64_t> selfInstalledBytes_;
    // The servers of the release for the run's files: the origin, then the
    // mirrors; null until the manifest is read.
    std::shared_ptr<TMirrorSet> servers_;
    // The mirrors' file lists on their way, for SettleServers.
    struct TServerList {
        size_t server;
        std::string fileName;
        std::shared_ptr<TTransfer> transfer;
    };
    std::vector<TServerList> serverLists_;
    // Where the run's file list came from, and its archive as it came.
    std::string manifestBase_;
    std::string manifestArchive_;
    // The gauges as the window shows them, as far as this worker knows: a
    // progress report that leaves the drawn bar as it is, or comes within the
    // view's progress interval, stays here and reaches the view with the
    // next hand-over of that gauge.
    struct TShownGauge {
        TGaugeModel model;
        bool known = false;
        // A position the view has yet to get, kept back.
        bool heldBack = false;
        int32_t heldPosition = 0;
        std::chrono::steady_clock::time_point handedOver{};
    };
    TShownGauge shown_[2];
    // The last progress report handed over.
    std::optional<TRunProgressReport> reported_;
};

}  // namespace quarnel
