// The worker's verification of the client's files against a file section,
// and the repair of those that differ.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>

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

// Why a download the walk waited for failed.
std::string DownloadFailure(const TTransferResult& result) {
    if (!result.answered) return "its download failed: " + result.error;
    std::string cause = "its download ended with status " + std::to_string(result.status);
    if (!result.complete) cause += ", cut short";
    return result.error.empty() ? cause : cause + ": " + result.error;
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
            if (record.state != TFileState::Fetching || !record.transfer) continue;
            record.transfer->Cancel();
            // One that had ended already kept its file whole.
            if (record.transfer->Done()) ForgetUnlessResumable(record.source.partial);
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
    // same read as its MD5.
    std::vector<bool> strong(section.size());
    for (size_t i = 0; i < section.size(); ++i) strong[i] = PatchesFor(section[i]) != nullptr;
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
        if (!FileExists(local) || digests.Take(i) != entry.md5) {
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
    // A record for each queued entry. One that the walk will refuse (a
    // size that does not read, a path it may not write) is never fetched
    // and fails the walk where it reaches it.
    const auto queued = [this](const TFileEntry& entry) {
        TFileRecord file;
        file.entry = entry;
        try {
            file.local = LocalPath(BaseDir, entry.path);
            file.backup = LocalPath(BaseDir + "backup/", entry.path);
            file.size = entry.size.Bytes();
        } catch (const std::exception&) {
            file.refusal = std::current_exception();
        }
        std::vector<TFileSource> sources = SourcesOf(entry, file.local, file.size.value_or(0));
        file.source = std::move(sources.front());
        file.fallbacks.assign(std::make_move_iterator(sources.begin() + 1), std::make_move_iterator(sources.end()));
        file.strong = StrongDigestFor(entry);
        return file;
    };
    std::vector<TFileRecord> files;
    files.reserve(PendingFiles.size());
    for (const TFileEntry& entry : PendingFiles) files.push_back(queued(entry));
    if (!RoomFor(files)) {
        StatusText = "Ошибка обновления";
        InstallFailed = true;
        return;
    }

    // A file whose source failed takes its next source in a walk of its
    // own, after the others: a walk per source at most, never a loop.
    TWalkEnd end;
    for (;;) {
        const TWalkEnd walk = WalkRecords(files);
        end.failed = end.failed || walk.failed;
        end.stopped = walk.stopped;
        if (walk.stopped || Terminated()) break;
        std::vector<TFileRecord> next;
        for (TFileRecord& file : files) {
            if (!file.fallingBack) continue;
            TFileRecord again;
            again.entry = std::move(file.entry);
            again.source = std::move(file.fallbacks.front());
            again.fallbacks.assign(std::make_move_iterator(file.fallbacks.begin() + 1),
                                   std::make_move_iterator(file.fallbacks.end()));
            again.strong = std::move(file.strong);
            again.local = std::move(file.local);
            again.backup = std::move(file.backup);
            again.size = file.size;
            next.push_back(std::move(again));
        }
        if (next.empty()) break;
        files = std::move(next);
    }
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
        if (!file.size) continue;
        const int64_t size = std::max<int64_t>(0, *file.size);
        const int64_t old = std::max<int64_t>(0, FileSize(file.local));
        stays += std::max<int64_t>(0, size - old);
        if (BackupEnabled == 1) stays += old;
        beside.push_back(std::min(size, old));
        // A download a run before this one left in part has its bytes on the disk already.
        const int64_t left = std::max<int64_t>(0, WireSize(file) - std::max<int64_t>(0, FileSize(file.source.partial)));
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
    const size_t count = files.size();
    GaugeValue = static_cast<int32_t>(count) - 1;
    GaugeSelector = 1;
    SetGaugeMax();
    for (TFileRecord& file : files) file.large = file.size && *file.size >= UnpackArrivingFrom &&
                                                 file.source.coding.format != TArchiveCoding::Patch;
    LinkSharedPartials(files);
    // The figures every front end shows: each record's bytes on the wire as
    // they come, ahead of the walk too, so that the totals, the speed and
    // the time left count the same bytes.
    std::vector<int64_t> sizes;
    for (const TFileRecord& file : files) sizes.push_back(file.size ? WireSize(file) : 0);
    TQueueProgress queue(std::move(sizes));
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
        file.transfer = FetchSource(file.source);
        file.fetchStarted = std::chrono::steady_clock::now();
        file.state = TFileState::Fetching;
        queue.Started(index, [transfer = file.transfer] { return transfer->Received(); });
        underWay.push_back(index);
    };
    // A large archive still arriving unpacks as it comes, even ahead of the
    // walk, so that it is ready or nearly when the walk reaches it; one
    // that cannot is unpacked from its file once whole, as any other.
    const auto startUnpackArriving = [this](TFileRecord& file) {
        try {
            file.arriving = std::make_unique<TUnpackArriving>(
                Executor(), file.transfer, file.source.partial, file.local, StagingDir(), Expected(file),
                // Its end is an event the walk may wait for, as a transfer's is.
                [&events = Transfers().Events()] { events.Raise(); }, file.source.coding);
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
            if (!file.fetchEnded && file.transfer->Done()) file.fetchEnded = due = true;
            if (file.arrivingState == TArrivingUnpack::TakingIn && (!file.arriving || !file.arriving->Unpacking())) {
                file.arrivingState = TArrivingUnpack::CameOut;
                due = true;
            }
            takingIn += file.arrivingState == TArrivingUnpack::TakingIn;
            if (file.large && !file.fetchEnded && file.state == TFileState::Fetching &&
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
        std::vector<std::string> touched{file.local, file.source.archive};
        if (BackupEnabled == 1) touched.push_back(file.backup);
        unpacks.WaitForRoom(touched, [&](int64_t position) {
            unpackProgress(position);
            advance(false);
        });
    };
    // The entry is not installed: its record, the log (naming it as named)
    // and the player hear why; told, unless given, says it could not be
    // installed. One with a source left takes it in the next walk instead.
    const auto notInstalled = [this](TFileRecord& file, const std::string& named, std::string cause,
                                     std::string told = {}) {
        file.state = TFileState::Failed;
        file.cause = std::move(cause);
        if (!file.fallbacks.empty() && !Terminated()) {
            file.fallingBack = true;
            Log(Tr("the %1 of %2 did not serve (%3); its %4 follows",
                   {file.source.name, named, file.cause, file.fallbacks.front().name}));
            return;
        }
        LogFailure(Tr("cannot install %1: %2", {named, file.cause}));
        Fail(told.empty() ? Tr("%1 could not be installed: %2", {file.entry.path, file.cause}) : told);
    };
    // Waits for the walk's own download, starting it if it was not; while
    // the walk waits, more downloads and unpacks start ahead.
    const auto fetch = [&](TFileRecord& file, size_t index) {
        StatusText = "Загрузка " + file.entry.path;
        ShowStatus();
        GaugeSelector = 0;
        GaugeValue = *file.size;
        SetGaugeMax();
        ForceDirectories(ExtractFileDir(file.local));
        walk = index;
        due = true;
        advance(false);
        const bool fetched =
            FollowTransfer(*file.transfer, UpdatesUrl + file.source.path, true, true, [&] { return advance(true); });
        GaugeValue = 0;
        SetFileProgress();
        if (fetched && file.transfer->Result().ErrorAnswer()) {
            // The server has no such file for us: the entry fails, as one
            // that does not unpack does, and its error page goes.
            notInstalled(file, file.entry.path, file.transfer->Result().ErrorAnswerCause(file.transfer->Result().url),
                         DownloadCause(file.transfer->Result(), file.entry.path));
            ForgetDownloaded(file.source.partial);
        } else if (fetched) {
            file.state = TFileState::Fetched;
        } else if (file.transfer->Result().answered && !file.fallbacks.empty()) {
            // The server is there, but this source of the file is not
            // what it should be (cut short, or larger than listed).
            ForgetDownloaded(file.source.partial);
            notInstalled(file, file.entry.path, DownloadFailure(file.transfer->Result()));
            return true;
        } else {
            file.state = TFileState::Failed;
            file.cause = DownloadFailure(file.transfer->Result());
            Fail(DownloadCause(file.transfer->Result(), file.entry.path));
        }
        return fetched;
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
            TakeDownloaded(file.source.partial, file.source.archive);
            if (BackupEnabled == 1) backUp(file);
            StatusText = "Извлечение " + file.entry.path;
            ShowStatus();
            GaugeSelector = 0;
            GaugeValue = GaugeBytes(FileSize(file.source.archive));
            SetGaugeMax();
            file.state = TFileState::Unpacking;
            if (unpackedArriving && installArriving(file)) {
                DeleteFile(file.source.archive);
                file.state = TFileState::Installed;
            } else {
                unpacks.Start(index, file.source.archive, file.local, Expected(file), file.source.coding);
            }
        } catch (const std::exception& e) {
            notInstalled(file, file.entry.path, e.what());
        }
        if (file.arriving) {
            file.arriving.reset();
            file.arrivingState = TArrivingUnpack::CameOut;
        }
        return file.state != TFileState::Failed;
    };
    // Every entry handed to an unpack is installed unless it failed there.
    const auto endUnpacks = [&](const std::vector<TUnpackAhead::TFailure>& failures) {
        auto failure = failures.begin();
        for (size_t i = 0; i < files.size(); ++i) {
            TFileRecord& file = files[i];
            if (file.state != TFileState::Unpacking && file.state != TFileState::Installed) continue;
            if (file.state == TFileState::Unpacking && failure != failures.end() && failure->entry == i) {
                notInstalled(file, FormatFileEntry(file.entry), (failure++)->cause);
            } else {
                file.state = TFileState::Installed;
                Log(Tr("installed %1 from its %2", {FormatFileEntry(file.entry), file.source.name}));
            }
        }
    };

    bool failed = false;
    bool stopped = false;
    size_t i = 0;
    for (; i < count && !Terminated(); ++i) {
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
        if (file.state != TFileState::Failed && install(file, i)) {
            queue.Handled(i);
        } else if (!file.fallingBack) {
            StatusText = "Update Failed";
            failed = true;
        }
        GaugeValue = static_cast<int32_t>(i + 1);
        SetTotalProgress();
    }
    // A walk that reached the end took every download it wanted; what is
    // left in the partial folder is of no use.
    if (!stopped && !Terminated()) DeleteDirectory(StagingDir() + kPartialDirName);
    const std::vector<TUnpackAhead::TFailure> unpackFailures = unpacks.Finish([&](int64_t position) {
        unpackProgress(position);
        report();
    });
    GaugeValue = 0;
    SetFileProgress();
    endUnpacks(unpackFailures);
    failed = failed || std::ranges::any_of(files, [](const TFileRecord& file) {
                 return file.state == TFileState::Failed && !file.fallingBack;
             });
    ReportProgress(queue.Report(), true);
    // A run stopped before the end of its queue did not install it all.
    InstallFailed = InstallFailed || failed || i < count;
    GaugeValue = 0;
    SetTotalProgress();
    return {failed, stopped};
}

}  // namespace quarnel
