#include "update/RunRecords.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace quarnel {

int64_t WireSize(const TFileRecord& record) {
    if (record.source.coding.format != TArchiveCoding::Bzip2) return record.source.limit;
    return record.size ? std::max<int64_t>(0, *record.size) : 0;
}

void LinkSharedPartials(std::vector<TFileRecord>& records) {
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < records.size(); ++i) {
        TFileRecord& record = records[i];
        record.sharesPartialWith.reset();
        // A record without a size is never fetched: it holds no file.
        if (!record.size) continue;
        const auto [found, added] = last.try_emplace(record.source.partial, i);
        if (!added) {
            record.sharesPartialWith = found->second;
            found->second = i;
        }
    }
}

TScheduleDecisions Schedule(const std::vector<TFileRecord>& records, size_t walk, bool waitingForDownload,
                            const TScheduleLimits& limits, std::chrono::steady_clock::time_point now) {
    const auto running = [](const TFileRecord& record) {
        return record.state == TFileState::Fetching && !record.fetchEnded;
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
        if (record.state == TFileState::Queued) {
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
        if (!record.size) continue;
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
