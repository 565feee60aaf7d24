// The worker's verification of the client's files against a file section,
// and the repair of those that differ.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "net/HttpClient.h"
#include "platform/FileSys.h"
#include "support/BZip2.h"
#include "update/DigestAhead.h"
#include "update/GetFilesThr.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "update/QueueProgress.h"
#include "update/RunRecords.h"
#include "update/ProgressText.h"
#include "update/UnpackAhead.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// The local files whose digests verification will ask for, so they can be
// digested ahead; entries that are malformed or absent get none.
std::vector<std::string> FilesToDigest(const std::vector<TFileEntry>& section, const std::string& baseDir) {
    std::vector<std::string> files(section.size());
    for (size_t i = 0; i < section.size(); ++i) {
        try {
            std::string local = LocalPath(baseDir, section[i].path);
            if (FileExists(local)) files[i] = std::move(local);
        } catch (const EUnsafePath&) {
            // Refused where the walk reaches it.
        }
    }
    return files;
}

// Archives downloaded ahead of the walk: at most this many bytes of entries
// past the one in hand.
constexpr int64_t kBytesAhead = 512 << 20;
// Large archives unpacking as they arrive, at most (those that came out
// whole and wait for the walk are bounded by kBytesAhead); and how long one must
// have been on its way to be one of them: one that comes faster than that is
// better unpacked by a helper once whole, without holding the walk.
constexpr size_t kArrivingAtOnce = 4;
constexpr std::chrono::milliseconds kArrivingAfter{250};
// Room left over whatever a run writes: its log, the settings, the file
// system's own records.
constexpr int64_t kSpareSpace = 32 << 20;

TExpectedContent Expected(const TFileRecord& file) {
    return TExpectedContent::Entry(*file.size, file.entry.md5, file.strong);
}

// The records of a walk that ended, however it ended: the unpacks of
// archives still arriving stop first, then the downloads the walk never
// reached, which keep what they brought for the next run when they can.
class TRecordsLeft {
public:
    explicit TRecordsLeft(std::vector<TFileRecord>& records) : records_(records) {}
    ~TRecordsLeft() {
        for (TFileRecord& record : records_) record.arriving.reset();
        for (TFileRecord& record : records_) {
            if (record.State() != TFileState::Fetching || !record.transfer) continue;
            record.transfer->Cancel();
            // One that had ended already kept its file whole.
            if (record.transfer->Done()) ForgetUnlessResumable(record.Source().partial);
        }
    }
    TRecordsLeft(const TRecordsLeft&) = delete;
    TRecordsLeft& operator=(const TRecordsLeft&) = delete;

private:
    std::vector<TFileRecord>& records_;
};

}  // namespace

unsigned GFilesThread::ExecutorThreads() {
    return std::max(TDigestAhead::DefaultHelpers(), TUnpackAhead::DefaultHelpers()) + 2 * kArrivingAtOnce;
}

TTaskPool& GFilesThread::Executor() {
    if (!executor_) executor_.emplace(ExecutorThreads());
    return *executor_;
}

void GFilesThread::CheckFileList(const std::vector<TFileEntry>& section) {
    if (section.empty() || Terminated()) return;
    StatusText = "Проверка файлов";
    ShowStatus();
    GaugeSelector = 1;
    GaugeValue = static_cast<int32_t>(section.size()) - 1;
    SetGaugeMax();

    // A file that may be patched is named by its strong digest, taken in the
    // same read as its MD5. Under a signature the strong digest is the
    // release's word on every file that has one: a local file made to match
    // an MD5 alone is not the release's.
    const bool pinned = !UpdateKey.empty();
    std::vector<bool> strong(section.size());
    for (size_t i = 0; i < section.size(); ++i)
        strong[i] = PatchesFor(section[i]) != nullptr || (pinned && !StrongDigestFor(section[i]).empty());
    TDigestAhead digests(FilesToDigest(section, BaseDir), Executor(), TDigestAhead::DefaultHelpers(), StopToken(),
                         std::move(strong));
    for (size_t i = 0; i < section.size() && !Terminated(); ++i) {
        GaugeValue = static_cast<int32_t>(i);
        SetTotalProgress();
        const TFileEntry& entry = section[i];
        ReportProgress(TRunProgressReport::Checking(i, section.size(), entry.path), i == 0);
        const std::string local = LocalPath(BaseDir, entry.path);
        StatusText = "Проверка " + entry.path;
        ShowStatus();
        bool differs = !FileExists(local) || digests.Take(i) != entry.md5;
        if (!differs && pinned) {
            const std::string listed = StrongDigestFor(entry);
            differs = !listed.empty() && digests.TakenStrong(i) != listed;
        }
        if (differs) {
            // A size that does not read fails the entry here, where it is
            // first needed.
            entry.size.Bytes();
            PendingFiles.push_back(entry);
            if (const std::string& local = digests.TakenStrong(i); !local.empty()) localStrong_[entry.path] = local;
        }
    }
    GaugeValue = 0;
    SetTotalProgress();
    StatusText = "";
    ShowStatus();
}

void GFilesThread::DownloadPending() {
    if (PendingFiles.empty()) {
        StatusText = "";
        return;
    }
    std::vector<TFileRecord> files;
    files.reserve(PendingFiles.size());
    for (const TFileEntry& entry : PendingFiles) files.push_back(RecordOf(entry));
    if (!RoomFor(files)) {
        StatusText = "Ошибка обновления";
        InstallFailed = true;
        return;
    }
    const TWalkEnd end = WalkRecords(files);
    // The last word is the failure, whichever entry failed: a stopped walk
    // says so, any other failed entry leaves its own text, never the status
    // of an entry handled after it.
    if (end.failed && !end.stopped) StatusText = "Update Failed";
    if (!end.failed) StatusText = "Все файлы были обновлены";
}

bool GFilesThread::RoomFor(const std::vector<TFileRecord>& files) {
    // What stays once every file is in place: the growth of the files and
    // the copies of the old ones.
    int64_t stays = 0;
    // What is held only on the way: the downloads ahead of the walk (within
    // their bound, the walk's own past it) and, for each unpack under way,
    // the new file staged beside the old one until the swap.
    int64_t wire = 0, largestWire = 0;
    std::vector<int64_t> beside;
    for (const TFileRecord& file : files) {
        if (!file.size || file.sources.empty()) continue;
        const int64_t size = std::max<int64_t>(0, *file.size);
        const int64_t old = std::max<int64_t>(0, FileSize(file.local));
        stays += std::max<int64_t>(0, size - old);
        if (BackupEnabled == 1) stays += old;
        beside.push_back(std::min(size, old));
        // A download a run before this one left in part has its bytes on the disk already.
        const int64_t kept = std::max<int64_t>(0, FileSize(file.Source().partial));
        const int64_t left = std::max<int64_t>(0, file.WireBytes() - kept);
        wire += left;
        largestWire = std::max(largestWire, left);
    }
    const size_t unpacksAtOnce = std::min(beside.size(), size_t{TUnpackAhead::DefaultHelpers()} + kArrivingAtOnce + 1);
    std::partial_sort(beside.begin(), beside.begin() + static_cast<std::ptrdiff_t>(unpacksAtOnce), beside.end(),
                      std::greater<>());
    const int64_t staged = std::accumulate(beside.begin(), beside.begin() + static_cast<std::ptrdiff_t>(unpacksAtOnce),
                                           int64_t{0});
    const int64_t needed = stays + std::min(wire, kBytesAhead + largestWire) + staged + kSpareSpace;
    int64_t free = 0;
    try {
        free = FreeSpace(BaseDir);
    } catch (const std::exception& e) {
        // Not knowing is no reason to refuse: the writes tell if the disk fills.
        LogFailure(Tr("cannot tell the free space: %1", {e.what()}));
        return true;
    }
    if (needed <= free) return true;
    // Told to a tenth of a megabyte, rounded up: never "0.0 MB" missing.
    constexpr int64_t kTenth = 100'000;
    const int64_t missing = (needed - free + kTenth - 1) / kTenth * kTenth;
    LogFailure(Tr("not enough free space: the update needs %1 bytes on the disk of %2, which has %3 free",
                  {std::to_string(needed), BaseDir, std::to_string(free)}));
    Fail(Tr("Not enough free space on the game's disk: the update needs %1 more. Free that much, then try again.",
            {SizeText(missing)}));
    return false;
}

GFilesThread::TWalkEnd GFilesThread::WalkRecords(std::vector<TFileRecord>& files) {
    TWalkEnd end;
    // Each pass takes the records queued when it starts, in order; those
    // that fell back on their way wait for the next. Every source is taken
    // once per server at most, so the passes end.
    for (;;) {
        std::vector<size_t> pass;
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].State() == TFileState::Queued) pass.push_back(i);
        if (pass.empty()) break;
        const TWalkEnd walked = WalkPass(files, pass);
        end.failed = end.failed || walked.failed;
        end.stopped = walked.stopped;
        if (walked.stopped || Terminated()) break;
    }
    // A walk that reached the end took every download it wanted; what is
    // left in the partial folder is of no use.
    if (!end.stopped && !Terminated()) DeleteDirectory(StagingDir() + kPartialDirName);
    end.failed = end.failed || std::ranges::any_of(files, [](const TFileRecord& file) {
                     return file.State() != TFileState::Installed;
                 });
    InstallFailed = InstallFailed || end.failed;
    return end;
}

GFilesThread::TWalkEnd GFilesThread::WalkPass(std::vector<TFileRecord>& files, const std::vector<size_t>& pass) {
    GaugeValue = static_cast<int32_t>(pass.size()) - 1;
    GaugeSelector = 1;
    SetGaugeMax();
    for (const size_t i : pass) {
        TFileRecord& file = files[i];
        file.large = file.size && *file.size >= UnpackArrivingFrom &&
                     file.Source().coding.format != TArchiveCoding::Patch;
    }
    LinkSharedPartials(files);
    // The figures every front end shows: each record's bytes on the wire as
    // they come, ahead of the walk too, so that the totals, the speed and
    // the time left count the same bytes; counted over the records of this
    // pass (inPass gives a record's place among them).
    std::vector<int64_t> sizes;
    // The launcher's own file, installed before the others were checked,
    // counts as done in the first pass.
    const std::optional<int64_t> self = std::exchange(selfInstalledBytes_, std::nullopt);
    if (self) sizes.push_back(*self);
    std::vector<size_t> inPass(files.size());
    for (const size_t i : pass) {
        inPass[i] = sizes.size();
        sizes.push_back(files[i].size ? files[i].WireBytes() : 0);
    }
    TQueueProgress queue(std::move(sizes));
    if (self) queue.Handled(0);
    const auto report = [&] { return ReportProgress(queue.Report()); };
    ReportProgress(queue.Report(), true);

    // The records whose downloads, or unpacks as they arrive, were under
    // way when last looked at; the rules run again only once one of them
    // has moved on, the walk has, or a large archive has been on its way
    // long enough to unpack as it arrives.
    std::vector<size_t> underWay;
    bool due = true;
    const auto startFetch = [&](size_t index) {
        TFileRecord& file = files[index];
        file.transfer = FetchSource(file);
        file.fetchStarted = std::chrono::steady_clock::now();
        file.Take(TSourceEvent::Started);
        queue.Started(inPass[index], [transfer = file.transfer] { return transfer->Received(); });
        if (std::ranges::find(underWay, index) == underWay.end()) underWay.push_back(index);
    };
    // A large archive still arriving unpacks as it comes, even ahead of the
    // walk, so that it is ready or nearly when the walk reaches it; one
    // that cannot is unpacked from its file once whole, as any other.
    const auto startUnpackArriving = [this](TFileRecord& file) {
        try {
            file.arriving = std::make_unique<TUnpackArriving>(
                Executor(), file.transfer, file.Source().partial, file.local, StagingDir(), Expected(file),
                // Its end is an event the walk may wait for, as a transfer's is.
                [&events = Transfers().Events()] { events.Raise(); }, file.Source().coding);
            file.arrivingState = TArrivingUnpack::TakingIn;
        } catch (const std::exception& e) {
            file.arrivingState = TArrivingUnpack::CameOut;
            Log(Tr("cannot unpack %1 as it arrives: %2", {file.entry.path, e.what()}));
        }
    };
    // The record the walk took last: the downloads ahead count from it.
    size_t walk = 0;
    const TScheduleLimits limits{MaxTransfers, kBytesAhead, kArrivingAtOnce, kArrivingAfter};
    // Brings the records up to date with their downloads and unpacks, and
    // starts what the rules allow now. Returns when it must look again
    // should nothing change before: when a report kept back is due, or the
    // next large archive has been on its way long enough to unpack as it
    // arrives.
    const auto advance = [&](bool waitingForDownload) {
        auto next = report();
        const auto now = std::chrono::steady_clock::now();
        size_t takingIn = 0;
        bool arrivingDue = false;
        std::erase_if(underWay, [&](size_t index) {
            TFileRecord& file = files[index];
            // A record that took its next source before this look let its
            // transfer go: it is under way no more until it starts again.
            if (!file.transfer) return true;
            if (!file.fetchEnded && file.transfer->Done()) file.fetchEnded = due = true;
            if (file.arrivingState == TArrivingUnpack::TakingIn && (!file.arriving || !file.arriving->Unpacking())) {
                file.arrivingState = TArrivingUnpack::CameOut;
                due = true;
            }
            takingIn += file.arrivingState == TArrivingUnpack::TakingIn;
            if (file.large && !file.fetchEnded && file.State() == TFileState::Fetching &&
                file.arrivingState == TArrivingUnpack::None) {
                if (now - file.fetchStarted >= kArrivingAfter) arrivingDue = true;
                else next = std::min(next, file.fetchStarted + kArrivingAfter);
            }
            return file.fetchEnded && file.arrivingState != TArrivingUnpack::TakingIn;
        });
        if (waitingForDownload && arrivingDue && takingIn < kArrivingAtOnce) due = true;
        if (!due) return next;
        due = false;
        const TScheduleDecisions decisions = Schedule(files, walk, waitingForDownload, limits, now);
        // The unpacks go before the downloads whose files they read.
        for (const size_t i : decisions.unpackArriving) startUnpackArriving(files[i]);
        for (const size_t i : decisions.fetch) startFetch(i);
        return next;
    };

    // Each archive unpacks on a helper while the next one downloads; the
    // file gauge follows the unpack started last whenever the worker waits.
    const auto unpackProgress = [this](int64_t position) {
        GaugeValue = GaugeBytes(position);
        SetFileProgress();
    };
    TUnpackAhead unpacks(StagingDir(), Executor(), TUnpackAhead::DefaultHelpers(), StopToken());
    const TRecordsLeft left(files);

    // The same file twice in the queue, or a file in a folder that an
    // unpack under way is creating, waits for it, so every entry sees the
    // files as the entries before it left them.
    const auto waitForItsFiles = [&](const TFileRecord& file) {
        std::vector<std::string> touched{file.local, file.Source().archive};
        if (BackupEnabled == 1) touched.push_back(file.backup);
        unpacks.WaitForRoom(touched, [&](int64_t position) {
            unpackProgress(position);
            advance(false);
        });
    };
    // The source the record stands at did not make the file, as cause
    // says: the record takes its next source, or the same one from another
    // server (anotherServer: one is left that has not sent it damaged
    // bytes), for the next pass, and the log says so, naming it as named.
    // False when the record failed for good instead.
    const auto fallsBack = [this](TFileRecord& file, TSourceEvent event, const std::string& named,
                                  bool anotherServer) {
        const size_t was = file.fate.source;
        const std::string wasName = file.Source().name;
        if (file.Take(Terminated() ? TSourceEvent::Stopped : event, anotherServer).state != TFileState::Queued)
            return false;
        if (file.fate.source == was)
            Log(Tr("the %1 of %2 did not serve (%3); it comes from another server", {wasName, named, file.cause}));
        else
            Log(Tr("the %1 of %2 did not serve (%3); its %4 follows",
                   {wasName, named, file.cause, file.Source().name}));
        return true;
    };
    // The entry failed for good: the log (naming it as named) and the player
    // hear why; told, unless given, says it could not be installed.
    const auto failInstall = [this](const TFileRecord& file, const std::string& named, const std::string& told = {}) {
        LogFailure(Tr("cannot install %1: %2", {named, file.cause}));
        Fail(told.empty() ? Tr("%1 could not be installed: %2", {file.entry.path, file.cause}) : told);
    };
    // Waits for the walk's own download, starting it if it was not; while
    // the walk waits, more downloads and unpacks start ahead. False when
    // the walk stops there.
    const auto fetch = [&](TFileRecord& file, size_t index) {
        StatusText = "Загрузка " + file.entry.path;
        ShowStatus();
        GaugeSelector = 0;
        GaugeValue = GaugeBytes(*file.size);
        SetGaugeMax();
        ForceDirectories(ExtractFileDir(file.local));
        walk = index;
        due = true;
        advance(false);
        const bool fetched = FollowTransfer(*file.transfer, UpdatesUrl + file.Source().path, true, true,
                                            [&] { return advance(true); });
        GaugeValue = 0;
        SetFileProgress();
        // A copy: a record that takes its next source lets its transfer go.
        const TTransferResult result = file.transfer->Result();
        file.servedBy = result.server;
        if (fetched && !result.ErrorAnswer()) {
            file.Take(TSourceEvent::Arrived);
            return true;
        }
        // The server has no such file for us (its error page goes), or
        // what came is not what it should be (cut short, larger than
        // listed), or no server answered.
        const std::string partial = file.Source().partial;
        file.cause = result.ErrorAnswer() ? result.ErrorAnswerCause(result.url) : DownloadFailure(result);
        if (fallsBack(file, TSourceEvent::NotServed, file.entry.path, false)) {
            ForgetDownloaded(partial);
            return true;
        }
        if (fetched) {
            // The entry fails, as one that does not unpack does.
            failInstall(file, file.entry.path, DownloadCause(result, file.entry.path));
            ForgetDownloaded(partial);
            return true;
        }
        // Its last source could not be had: what is on its way stays for
        // the next run to continue.
        Fail(DownloadCause(result, file.entry.path));
        return false;
    };
    // An unpack that took the archive in as it arrived; false, and the
    // archive is unpacked from its file, which tells why, when it did not
    // come out whole or does not hold.
    const auto finishArriving = [this](TFileRecord& file) {
        try {
            file.arriving->Finish();
            return true;
        } catch (const std::exception& e) {
            Log(Tr("unpacking %1 as it arrived failed (%2); it unpacks from its file", {file.entry.path, e.what()}));
            return false;
        }
    };
    const auto installArriving = [this](TFileRecord& file) {
        try {
            file.arriving->Install();
            return true;
        } catch (const std::exception& e) {
            Log(Tr("installing %1 as it arrived failed (%2); it unpacks from its file", {file.entry.path, e.what()}));
            return false;
        }
    };
    // The file before the update, when there is one: an entry whose copy
    // fails is not installed, so that no file is replaced without one.
    const auto backUp = [](const TFileRecord& file) {
        ForceDirectories(ExtractFileDir(file.backup));
        if (FileExists(file.local) && !CopyFile(file.local, file.backup))
            throw EInOutError("Cannot back up \"" + file.local + "\" to \"" + file.backup + "\". " +
                              SysErrorMessage(LastError()));
    };
    // Puts the archive in place and hands it to an unpack; false, the cause
    // kept and logged, when that fails.
    const auto install = [&](TFileRecord& file, size_t index) {
        const bool unpackedArriving = file.arriving && finishArriving(file);
        try {
            const TFileSource& source = file.Source();
            TakeDownloaded(source.partial, source.archive);
            if (BackupEnabled == 1) backUp(file);
            StatusText = "Извлечение " + file.entry.path;
            ShowStatus();
            GaugeSelector = 0;
            GaugeValue = GaugeBytes(FileSize(source.archive));
            SetGaugeMax();
            file.Take(TSourceEvent::Handed);
            if (unpackedArriving && installArriving(file)) {
                DeleteFile(source.archive);
                file.Take(TSourceEvent::Installed);
            } else {
                unpacks.Start(index, source.archive, file.local, Expected(file), source.coding);
            }
        } catch (const std::exception& e) {
            file.cause = e.what();
            if (!fallsBack(file, TSourceEvent::Damaged, file.entry.path, false)) failInstall(file, file.entry.path);
        }
        if (file.arriving) {
            file.arriving.reset();
            file.arrivingState = TArrivingUnpack::CameOut;
        }
        return file.State() == TFileState::Unpacking || file.State() == TFileState::Installed;
    };
    // Every entry handed to an unpack is installed unless it failed there:
    // its bytes did not decode, or did not come out as the file. The
    // server that sent them is avoided for that file.
    const auto endUnpacks = [&](const std::vector<TUnpackAhead::TFailure>& failures) {
        auto failure = failures.begin();
        for (const size_t i : pass) {
            TFileRecord& file = files[i];
            const bool unpacking = file.State() == TFileState::Unpacking;
            if (!unpacking && file.State() != TFileState::Installed) continue;
            if (unpacking && failure != failures.end() && failure->entry == i) {
                const std::string named = FormatFileEntry(file.entry);
                file.cause = (failure++)->cause;
                if (!fallsBack(file, TSourceEvent::Damaged, named, AvoidServer(file))) failInstall(file, named);
            } else {
                if (unpacking) file.Take(TSourceEvent::Installed);
                Log(Tr("installed %1 from its %2", {FormatFileEntry(file.entry), file.Source().name}));
            }
        }
    };

    bool failed = false;
    bool stopped = false;
    int32_t walked = 0;
    for (const size_t i : pass) {
        if (Terminated()) break;
        TFileRecord& file = files[i];
        if (file.refusal) std::rethrow_exception(file.refusal);
        waitForItsFiles(file);
        queue.InHand(file.entry.path);
        if (!fetch(file, i)) {
            // What follows is not installed in this run; the archives on
            // their way stay for the next one to continue.
            StatusText = "Ошибка обновления";
            failed = stopped = true;
            break;
        }
        if (file.State() == TFileState::Fetched && install(file, i)) {
            queue.Handled(inPass[i]);
        } else if (file.State() == TFileState::Failed) {
            StatusText = "Update Failed";
            failed = true;
        }
        GaugeValue = ++walked;
        SetTotalProgress();
    }
    const std::vector<TUnpackAhead::TFailure> unpackFailures = unpacks.Finish([&](int64_t position) {
        unpackProgress(position);
        report();
    });
    GaugeValue = 0;
    SetFileProgress();
    endUnpacks(unpackFailures);
    ReportProgress(queue.Report(), true);
    GaugeValue = 0;
    SetTotalProgress();
    return {failed, stopped};
}

}  // namespace quarnel
