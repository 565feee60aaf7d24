// The worker's verification of the client's files against a file section,
// and the repair of those that differ.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include "net/HttpClient.h"
#include "platform/FileSys.h"
#include "platform/IntConv.h"
#include "support/BZip2.h"
#include "update/DigestAhead.h"
#include "update/GetFilesThr.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "update/Misc.h"
#include "update/TransfersAhead.h"
#include "update/UnpackAhead.h"
#include "update/UnpackArriving.h"

namespace quarnel {

namespace {

// The local files whose digests verification will ask for, so they can be
// digested ahead; entries that are malformed or absent get none.
std::vector<std::string> FilesToDigest(const TStringList& section, const std::string& baseDir) {
    std::vector<std::string> files(static_cast<size_t>(section.Count()));
    for (int i = 0; i < section.Count(); ++i) {
        const TStringList fields = SplitFields(section[i], "|");
        if (fields.Count() <= kPathField) continue;
        try {
            std::string local = LocalPath(baseDir, fields[kPathField]);
            if (FileExists(local)) files[static_cast<size_t>(i)] = std::move(local);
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

}  // namespace

void GFilesThread::CheckFileList(const TStringList& section) {
    if (section.Count() == 0 || section[0] == "FAIL" || Terminated()) return;
    StatusText = "Проверка файлов";
    ShowStatus();
    GaugeSelector = 1;
    GaugeValue = section.Count() - 1;
    SetGaugeMax();

    TDigestAhead digests(FilesToDigest(section, BaseDir));
    for (int i = 0; i < section.Count() && !Terminated(); ++i) {
        GaugeValue = i;
        SetTotalProgress();
        const TFileEntry entry = ParseFileEntry(section[i]);
        const std::string local = LocalPath(BaseDir, entry.path);
        StatusText = "Проверка " + entry.path;
        ShowStatus();
        if (!FileExists(local) || digests.Take(static_cast<size_t>(i)) != entry.md5) {
            PendingFiles->Add(section[i]);
            StrToInt(entry.size);
        }
    }
    GaugeValue = 0;
    SetTotalProgress();
    StatusText = "";
    ShowStatus();
}

void GFilesThread::DownloadPending() {
    if (PendingFiles->Count() == 0) {
        StatusText = "";
        return;
    }
    bool failed = false;
    bool stopped = false;
    GaugeValue = PendingFiles->Count() - 1;
    GaugeSelector = 1;
    SetGaugeMax();
    ShowQueue();

    // Each archive unpacks on a helper while the next one downloads; the
    // file gauge follows the unpack started last whenever the worker waits.
    const auto unpackProgress = [this](int64_t position) {
        GaugeValue = GaugeBytes(position);
        SetFileProgress();
    };
    TUnpackAhead unpacks(StagingDir(), TUnpackAhead::DefaultHelpers(), StopToken());
    const auto archiveUrl = [this](const TFileEntry& entry) {
        return UpdatesUrl + EncodeUrlPath(ArchivePath(entry.path));
    };
    // Every archive downloads ahead of the walk; an entry the walk will
    // refuse gets none.
    std::vector<TTransfersAhead::TItem> items(static_cast<size_t>(PendingFiles->Count()));
    for (int i = 0; i < PendingFiles->Count(); ++i) {
        TTransfersAhead::TItem& item = items[static_cast<size_t>(i)];
        try {
            const TFileEntry entry = ParseFileEntry((*PendingFiles)[i]);
            int32_t size = 0;
            if (!TryStrToInt(entry.size, size)) continue;
            LocalPath(BaseDir, entry.path);
            item = {archiveUrl(entry), PartialName(entry.md5), BZ2MaxCompressedSize(size), size, true};
        } catch (const std::exception&) {
            // Refused where the walk reaches it.
        }
    }
    // A large archive still arriving unpacks as it comes, even ahead of the
    // walk, so that it is ready or nearly when the walk reaches it; a few at
    // once, each with its threads and buffers. One that came whole before
    // anyone looked unpacks on a helper as any other. The unpacks go before
    // the transfers whose files they read.
    std::vector<bool> large(items.size());
    for (size_t index = 0; index < items.size(); ++index)
        large[index] = items[index].wanted && items[index].size >= UnpackArrivingFrom;
    std::optional<TTransfersAhead> transfers;
    std::map<size_t, TUnpackArriving> arriving;
    const auto unpackAsItArrives = [&](size_t index, const std::shared_ptr<TTransfer>& transfer) {
        try {
            const TFileEntry entry = ParseFileEntry((*PendingFiles)[static_cast<int>(index)]);
            // Its end is an event the walk may wait for, as a transfer's is.
            arriving.try_emplace(index, transfer, PartialName(entry.md5), LocalPath(BaseDir, entry.path), StagingDir(),
                                 TExpectedContent::Entry(StrToInt(entry.size), entry.md5),
                                 [&events = Transfers().Events()] { events.Raise(); });
        } catch (const std::exception&) {
            // Unpacked from its file once it is whole, as any other.
        }
    };
    // The large transfers started and not yet seen whole, with when they started.
    struct TLargeTransfer {
        size_t index;
        std::shared_ptr<TTransfer> transfer;
        std::chrono::steady_clock::time_point started;
    };
    std::vector<TLargeTransfer> largeOnTheWay;
    transfers.emplace(Transfers(), std::move(items), MaxTransfers, kBytesAhead,
                      [&](size_t index, const std::shared_ptr<TTransfer>& transfer) {
                          if (large[index]) largeOnTheWay.push_back({index, transfer, std::chrono::steady_clock::now()});
                      });
    // While the walk waits for a download, the line is what holds it back:
    // more transfers ahead, and unpacks of the large archives still on their
    // way, so that the cores work meanwhile. While it waits for the unpacks,
    // the cores are busy already: only the transfers. Returns when it must
    // look again, should no transfer change before: when the next large one
    // has been on its way long enough.
    const auto waitingForTheLine = [&] {
        transfers->StartAhead();
        const auto now = std::chrono::steady_clock::now();
        auto due = std::chrono::steady_clock::time_point::max();
        std::erase_if(largeOnTheWay, [&](const TLargeTransfer& onTheWay) {
            if (onTheWay.transfer->Done() || arriving.contains(onTheWay.index)) return true;
            // One that has come out whole and waits for the walk holds no core.
            const auto unpacking = std::ranges::count_if(arriving, [](const auto& held) { return held.second.Unpacking(); });
            if (unpacking >= static_cast<std::ptrdiff_t>(kArrivingAtOnce)) return false;
            if (now - onTheWay.started < kArrivingAfter) {
                due = std::min(due, onTheWay.started + kArrivingAfter);
                return false;
            }
            unpackAsItArrives(onTheWay.index, onTheWay.transfer);
            return true;
        });
        return due;
    };
    std::vector<size_t> started;
    int lastHandled = -1;
    int i = 0;
    for (; i < PendingFiles->Count() && !Terminated();) {
        const TFileEntry entry = ParseFileEntry((*PendingFiles)[i]);
        const std::string local = LocalPath(BaseDir, entry.path);
        const std::string backup = LocalPath(BaseDir + "backup/", entry.path);
        const std::string archive = ArchiveName(entry.md5);
        // The same file twice in the queue, or a file in a folder that an
        // unpack under way is creating, waits for it, so every entry sees
        // the files as the entries before it left them.
        std::vector<std::string> touched{local, archive};
        if (BackupEnabled == 1) touched.push_back(backup);
        unpacks.WaitForRoom(touched, [&](int64_t position) {
            unpackProgress(position);
            transfers->StartAhead();
        });

        StatusText = "Загрузка " + entry.path;
        ShowStatus();
        GaugeSelector = 0;
        const int32_t size = StrToInt(entry.size);
        GaugeValue = size;
        SetGaugeMax();
        ForceDirectories(ExtractFileDir(local));

        const std::shared_ptr<TTransfer> transfer = transfers->Take(static_cast<size_t>(i));
        const bool fetched = FollowTransfer(*transfer, archiveUrl(entry), true, true, waitingForTheLine);
        GaugeValue = 0;
        SetFileProgress();
        if (!fetched) {
            // What follows is not installed in this run; the archives on
            // their way stay for the next one to continue.
            StatusText = "Ошибка обновления";
            failed = stopped = true;
            break;
        }
        lastHandled = i;
        // Its unpack may have started while the walk waited for it.
        const auto unpacking = arriving.find(static_cast<size_t>(i));
        const bool unpackedArriving = unpacking != arriving.end() && unpacking->second.Finish();
        try {
            TakeDownloaded(PartialName(entry.md5), archive);
            if (BackupEnabled == 1) {
                ForceDirectories(ExtractFileDir(backup));
                CopyFile(local, backup);
            }
            StatusText = "Извлечение " + entry.path;
            ShowStatus();
            GaugeSelector = 0;
            GaugeValue = GaugeBytes(FileSize(archive));
            SetGaugeMax();
            if (unpackedArriving && unpacking->second.Install())
                DeleteFile(archive);
            else
                unpacks.Start(static_cast<size_t>(i), archive, local, TExpectedContent::Entry(size, entry.md5));
            started.push_back(static_cast<size_t>(i));
        } catch (const std::exception& e) {
            LogFailure("cannot install " + entry.path + ": " + e.what());
            StatusText = "Update Failed";
            failed = true;
        }
        if (unpacking != arriving.end()) arriving.erase(unpacking);
        ++i;
        GaugeValue = i;
        SetTotalProgress();
    }
    // A walk that reached the end took every download it wanted; what is
    // left in the partial folder is of no use.
    if (!stopped && !Terminated()) DeleteDirectory(StagingDir() + kPartialDirName);
    const std::vector<TUnpackAhead::TFailure> unpackFailures = unpacks.Finish(unpackProgress);
    GaugeValue = 0;
    SetFileProgress();
    // Every entry handed to an unpack is installed unless it failed there.
    for (size_t entry = 0, next = 0; entry < started.size(); ++entry) {
        const std::string& line = (*PendingFiles)[static_cast<int>(started[entry])];
        if (next < unpackFailures.size() && unpackFailures[next].entry == started[entry])
            LogFailure("cannot install " + line + ": " + unpackFailures[next++].cause);
        else
            Log("installed " + line);
    }
    if (!unpackFailures.empty()) {
        // As if each unpack had ended before the next entry: a failure
        // shows only when it was the last entry handled.
        if (!stopped && unpackFailures.back().entry == static_cast<size_t>(lastHandled))
            StatusText = "Update Failed";
        failed = true;
    }
    // A run stopped before the end of its queue did not install it all.
    InstallFailed = InstallFailed || failed || i < PendingFiles->Count();
    GaugeValue = 0;
    SetTotalProgress();
    if (!failed) StatusText = "Все файлы были обновлены";
}

}  // namespace quarnel
