#include "update/RunRecords.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace quarnel {

TRecordFate Transition(const TRecordFate& fate, TSourceEvent event, size_t sources, bool anotherServer) {
    using S = TFileState;
    using E = TSourceEvent;
    const auto cannot = [&]() -> TRecordFate {
        throw std::logic_error("a record in state " + std::to_string(static_cast<int>(fate.state)) +
                               " cannot take event " + std::to_string(static_cast<int>(event)));
    };
    const auto to = [&](S state) { return TRecordFate{state, fate.source, fate.failure}; };
    if (fate.state == S::Installed || fate.state == S::Failed) return cannot();
    switch (event) {
        case E::Started:
            return fate.state == S::Queued ? to(S::Fetching) : cannot();
        case E::Arrived:
            return fate.state == S::Fetching ? to(S::Fetched) : cannot();
        case E::Handed:
            return fate.state == S::Fetched ? to(S::Unpacking) : cannot();
        case E::Installed:
            return fate.state == S::Unpacking ? to(S::Installed) : cannot();
        case E::Stopped:
            return {S::Failed, fate.source, TSourceFailure::Stopped};
        case E::NotServed:
        case E::Damaged: {
            if (fate.state == S::Queued) return cannot();
            const TSourceFailure failure = event == E::NotServed ? TSourceFailure::NotServed : TSourceFailure::Damaged;
            if (fate.source + 1 < sources) return {S::Queued, fate.source + 1, failure};
            // Damaged bytes tell of the server that sent them: another may
            // have the source whole.
            if (failure == TSourceFailure::Damaged && anotherServer) return {S::Queued, fate.source, failure};
            return {S::Failed, fate.source, failure};
        }
    }
    return cannot();
}

const TRecordFate& TFileRecord::Take(TSourceEvent event, bool anotherServer) {
    const TRecordFate next = Transition(fate, event, sources.size(), anotherServer);
    if (next.state == TFileState::Queued) {
        // A source of its own again: what the walk knew of the last one goes.
        large = false;
        sharesPartialWith.reset();
        transfer.reset();
        fetchStarted = {};
        fetchEnded = false;
        servedBy.reset();
        arriving.reset();
        arrivingState = TArrivingUnpack::None;
    }
    fate = next;
    return fate;
}

void LinkSharedPartials(std::vector<TFileRecord>& records) {
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < records.size(); ++i) {
        TFileRecord& record = records[i];
        record.sharesPartialWith.reset();
        // A record without a size is never fetched: it holds no file; one
        // settled is done with its file.
        if (!record.size || record.Settled()) continue;
        const auto [found, added] = last.try_emplace(record.Source().partial, i);
        if (!added) {
            record.sharesPartialWith = found->second;
            found->second = i;
        }
    }
}

TScheduleDecisions Schedule(const std::vector<TFileRecord>& records, size_t walk, bool waitingForDownload,
                            const TScheduleLimits& limits, std::chrono::steady_clock::time_point now) {
    const auto running = [](const TFileRecord& record) {
        return record.State() == TFileState::Fetching && !record.fetchEnded;
    };
    // What is under way from the walk on: downloads start in record order,
    // so the records started form a run from walk, and the first record not
    // started that the walk will take ends it.
    size_t transfers = 0;
    size_t takingIn = 0;
    int64_t bytes = 0;
    size_t next = walk;
    for (; next < records.size(); ++next) {
        const TFileRecord& record = records[next];
        if (record.Settled()) continue;
        if (record.State() == TFileState::Queued) {
            if (record.size) break;
            continue;
        }
        transfers += running(record);
        takingIn += record.arrivingState == TArrivingUnpack::TakingIn;
        if (next > walk && record.size) bytes += *record.size;
    }

    TScheduleDecisions decisions;
    if (waitingForDownload) {
        for (size_t i = walk; i < next && takingIn < limits.arrivingAtOnce; ++i) {
            const TFileRecord& record = records[i];
            if (!record.large || !running(record) || record.arrivingState != TArrivingUnpack::None ||
                now - record.fetchStarted < limits.arrivingAfter)
                continue;
            decisions.unpackArriving.push_back(i);
            ++takingIn;
        }
    }
    for (; next < records.size(); ++next) {
        const TFileRecord& record = records[next];
        if (!record.size || record.Settled()) continue;
        // The walk's own download starts whatever the bounds. Every record
        // from walk to here is on its way or starts now: one of them that
        // shares this one's file still holds it.
        if (next > walk) {
            if (transfers >= std::max<size_t>(1, limits.maxTransfers) || bytes + *record.size > limits.bytesAhead ||
                (record.sharesPartialWith && *record.sharesPartialWith >= walk))
                break;
            bytes += *record.size;
        }
        decisions.fetch.push_back(next);
        ++transfers;
    }
    return decisions;
}

}  // namespace quarnel
