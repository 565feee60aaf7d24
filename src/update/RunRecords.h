// The files a run installs, one record each, and the rules that schedule
// their downloads and unpacks: a function of the records alone, so that
// the rules are what the walk does and what a test can read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/TransferEngine.h"
#include "release/ManifestEntry.h"
#include "update/UnpackArriving.h"

namespace quarnel {

// Where a queued file stands. The walk moves each record through them in
// the order given; any of them but Installed may end in Failed.
enum class TFileState {
    Queued,     // nothing done yet
    Fetching,   // its archive is on its way
    Fetched,    // its archive arrived whole
    Unpacking,  // handed to an unpack
    Installed,
    Failed,
};

// How far the unpack of an archive still arriving has come.
enum class TArrivingUnpack {
    None,      // none was started
    TakingIn,  // it takes the archive in as the bytes arrive
    CameOut,   // it has taken in all it will
};

// One way to a queued file's bytes, as the server lists them: what to
// fetch, where it waits, how it becomes the file.
struct TFileSource {
    // For the log: "patch", "zstd copy" or "archive".
    std::string name;
    // Below the base address of each server of the release.
    std::string path;
    // Named by its content (an object), it is the same on every server.
    bool immutable = false;
    // Where it waits in the staging folder as the unpack takes it; where
    // its download goes, kept across runs until it is whole.
    std::string archive, partial;
    // The most bytes its download may bring.
    int64_t limit = 0;
    TArchiveCoding coding;
};

struct TFileRecord {
    TFileEntry entry;
    // Where its bytes come from now, and the sources to fall back on, in
    // order, should that fail: each once, the archive last.
    TFileSource source;
    std::vector<TFileSource> fallbacks;
    // Its strong digest, when the release names one: the installed file
    // must have it too.
    std::string strong;
    // The file it installs; where the file before it is copied when
    // backups are on.
    std::string local, backup;
    // The entry's size, when it reads and the path is one the walk takes:
    // only then is the archive fetched ahead of the walk. The walk refuses
    // the others when it reaches them.
    std::optional<int32_t> size;
    // Why the walk refuses it: it is never fetched, and the walk ends
    // where it reaches it.
    std::exception_ptr refusal;
    // Its archive is large enough to be unpacked as it arrives.
    bool large = false;
    // The nearest record before it that downloads into the same partial
    // file (the same content queued twice) and is fetched at all; set by
    // LinkSharedPartials.
    std::optional<size_t> sharesPartialWith;

    TFileState state = TFileState::Queued;
    std::shared_ptr<TTransfer> transfer;
    std::chrono::steady_clock::time_point fetchStarted{};
    // The transfer had ended when the records were last brought up to date.
    bool fetchEnded = false;
    std::unique_ptr<TUnpackArriving> arriving;
    TArrivingUnpack arrivingState = TArrivingUnpack::None;
    // Why it failed, for the log.
    std::string cause;
    // It failed through its source, and takes the next one in a later walk.
    bool fallingBack = false;
};

struct TScheduleLimits {
    // Downloads under way at once.
    size_t maxTransfers = 1;
    // Bytes of entries started past the one the walk took last.
    int64_t bytesAhead = 0;
    // Archives unpacking as they arrive, at once; an archive unpacks so only
    // once its download has gone on this long: one that comes faster is
    // better unpacked by a helper once whole, without holding the walk.
    size_t arrivingAtOnce = 0;
    std::chrono::milliseconds arrivingAfter{0};
};

struct TScheduleDecisions {
    // Records whose downloads start now, in this order.
    std::vector<size_t> fetch;
    // Records whose archives start unpacking as they arrive.
    std::vector<size_t> unpackArriving;
    bool operator==(const TScheduleDecisions&) const = default;
};

// The bytes the record's source brings over the wire, as the release tells
// before they come: a patch and a zstd copy are listed with their size; an
// archive's is not, and its file's stands in for it.
int64_t WireSize(const TFileRecord& record);

// Sets each record's sharesPartialWith, once the queue is made.
void LinkSharedPartials(std::vector<TFileRecord>& records);

// What to start, given the records and walk, the record the walk took last
// (its own download starts whatever the bounds); the records before walk are
// behind the walk, none of them on its way any more. Downloads start in
// record order, skipping records without a size and stopping at the first
// that does not fit: within maxTransfers downloads not ended, within
// bytesAhead of sizes past walk, and never two at once into one partial file
// (a record from walk on keeps its file until the walk has passed it; the
// records must be linked by LinkSharedPartials). It looks at the records
// on their way and those it starts, never the whole queue.
// Unpacks as they arrive are chosen only while the walk waits for a download
// (waitingForDownload): then the line holds it back and the cores are free;
// while it waits for unpacks, they are busy already. They go to large
// records on their way for arrivingAfter at least, in record order, while
// fewer than arrivingAtOnce take an archive in.
TScheduleDecisions Schedule(const std::vector<TFileRecord>& records, size_t walk, bool waitingForDownload,
                            const TScheduleLimits& limits, std::chrono::steady_clock::time_point now);

}  // namespace quarnel
