// The files a run installs, one record each, and the rules that schedule
// their downloads and unpacks: a function of the records alone, so that
// the rules are what the walk does and what a test can read.
#pragma once

#include <algorithm>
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
#include "update/FileSources.h"
#include "update/UnpackArriving.h"

namespace quarnel {

// Where a queued file stands. The walk moves each record through them in
// the order given, by Transition alone; any of them but Installed may end
// in Failed, or take the record back to Queued with its next source.
enum class TFileState {
    Queued,     // nothing done yet with its source
    Fetching,   // its source is on its way
    Fetched,    // its source arrived whole
    Unpacking,  // handed to an unpack, which decodes it and checks the file
    Installed,
    Failed,
};

// Why a record's source did not make the file.
enum class TSourceFailure {
    None,
    // No answer that is the source: the connection, redirections without
    // end, an error status, more bytes than it may have, a cut body.
    NotServed,
    // Its bytes came and do not make the file: they do not decode, or what
    // they decode to is not the file.
    Damaged,
    // The run stopped.
    Stopped,
};

// What became of a record's source.
enum class TSourceEvent {
    Started,    // its download began
    Arrived,    // its download came whole
    Handed,     // handed to an unpack
    Installed,  // decoded and checked: the file is in place
    NotServed,
    Damaged,
    Stopped,
};

// A record's fate: its state, the source it stands at, and why its last
// source failed.
struct TRecordFate {
    TFileState state = TFileState::Queued;
    size_t source = 0;
    TSourceFailure failure = TSourceFailure::None;
    bool operator==(const TRecordFate&) const = default;
};

// The one rule for a record's fate: where event takes it, given how many
// sources it has and whether a server is left that has not sent it damaged
// bytes. A source that fails, however, hands the file to the next one;
// after the last, a failure is final, but for damaged bytes while another
// server is left: the last source once more, from that server. Each source
// is so taken once per server at most, never in a loop. A stop fails the
// record at once. Raises std::logic_error for an event its state cannot have.
TRecordFate Transition(const TRecordFate& fate, TSourceEvent event, size_t sources, bool anotherServer);

// How far the unpack of an archive still arriving has come.
enum class TArrivingUnpack {
    None,      // none was started
    TakingIn,  // it takes the archive in as the bytes arrive
    CameOut,   // it has taken in all it will
};

struct TFileRecord {
    TFileEntry entry;
    // Where its bytes may come from, best first, the archive last; the fate
    // says which one it stands at.
    std::vector<TFileSource> sources;
    TRecordFate fate;
    // Its strong digest, when the release names one: the installed file
    // must have it too.
    std::string strong;
    // The file it installs; where the file before it is copied when
    // backups are on.
    std::string local, backup;
    // The entry's size, when it reads and the path is one the walk takes:
    // only then is its source fetched ahead of the walk. The walk refuses
    // the others when it reaches them.
    std::optional<int64_t> size;
    // Why the walk refuses it: it is never fetched, and the walk ends
    // where it reaches it.
    std::exception_ptr refusal;
    // The servers whose bytes did not make it (avoid[i] for server i): its
    // sources come from the others while any is left.
    std::vector<bool> avoid;

    // What the source it stands at is and costs on the wire.
    const TFileSource& Source() const { return sources.at(fate.source); }
    int64_t WireSize() const { return sources.empty() ? 0 : Source().WireSize(); }
    // The same, but never past what its download may take in, whatever a
    // list says: what the totals and the free-space check count.
    int64_t WireBytes() const { return sources.empty() ? 0 : std::clamp<int64_t>(WireSize(), 0, Source().limit); }
    TFileState State() const { return fate.state; }
    // Done with: installed, or failed for good.
    bool Settled() const { return fate.state == TFileState::Installed || fate.state == TFileState::Failed; }

    // What follows is the walk's, for the source it stands at; Take clears
    // it when the record goes back to Queued for its next source.

    // Its source is large enough to be unpacked as it arrives.
    bool large = false;
    // The nearest record before it that downloads into the same partial
    // file (the same content queued twice) and is fetched at all; set by
    // LinkSharedPartials.
    std::optional<size_t> sharesPartialWith;
    std::shared_ptr<TTransfer> transfer;
    std::chrono::steady_clock::time_point fetchStarted{};
    // The transfer had ended when the records were last brought up to date.
    bool fetchEnded = false;
    // The server its source came from, with a set of servers.
    std::optional<size_t> servedBy;
    std::unique_ptr<TUnpackArriving> arriving;
    TArrivingUnpack arrivingState = TArrivingUnpack::None;
    // Why it failed, for the log.
    std::string cause;

    // Takes event through Transition; returns the fate it came to.
    const TRecordFate& Take(TSourceEvent event, bool anotherServer = false);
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

// Sets each record's sharesPartialWith, once the queue is made, and again
// whenever records have taken their next sources.
void LinkSharedPartials(std::vector<TFileRecord>& records);

// What to start, given the records and walk, the record the walk took last
// (its own download starts whatever the bounds); the records before walk are
// behind the walk, none of them on its way any more. Downloads start in
// record order, skipping records without a size and those settled (a later
// pass of the walk over records that took their next sources passes over
// them), and stopping at the first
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
