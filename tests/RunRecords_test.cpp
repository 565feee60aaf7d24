#include <gtest/gtest.h>

#include <stdexcept>

#include "update/RunRecords.h"

using namespace quarnel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Indexes = std::vector<size_t>;

namespace {

const Clock::time_point kNow = Clock::time_point() + 1h;

// A record as the schedule sees it, written in a table: its state, its size
// (-1: it is refused where the walk reaches it), its partial file, and for
// a download under way whether it ended and how long ago it started.
struct Row {
    Row(TFileState state = TFileState::Queued, int32_t size = 10, std::string partial = {}, bool ended = false,
        bool large = false, std::chrono::milliseconds onItsWay = 0ms, TArrivingUnpack arriving = TArrivingUnpack::None)
        : state(state), size(size), partial(std::move(partial)), ended(ended), large(large), onItsWay(onItsWay),
          arriving(arriving) {}

    TFileState state;
    int32_t size;
    std::string partial;
    bool ended;
    bool large;
    std::chrono::milliseconds onItsWay;
    TArrivingUnpack arriving;
};

std::vector<TFileRecord> Records(const std::vector<Row>& rows) {
    std::vector<TFileRecord> records(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        TFileRecord& record = records[i];
        record.fate.state = row.state;
        if (row.size >= 0) record.size = row.size;
        record.sources.resize(1);
        record.sources[0].partial = row.partial.empty() ? "p" + std::to_string(i) : row.partial;
        record.fetchEnded = row.ended;
        record.large = row.large;
        record.fetchStarted = kNow - row.onItsWay;
        record.arrivingState = row.arriving;
    }
    LinkSharedPartials(records);
    return records;
}

constexpr TFileState Q = TFileState::Queued, F = TFileState::Fetching, D = TFileState::Fetched,
                     U = TFileState::Unpacking, I = TFileState::Installed;

}  // namespace

TEST(Schedule, StartsDownloadsInOrderWithinTheBounds) {
    const TScheduleLimits limits{3, 100, 0, 0ms};
    const struct {
        const char* what;
        std::vector<Row> rows;
        size_t walk;
        Indexes fetch;
    } cases[] = {
        {"a fresh queue: the walk's own and what fits", {{}, {}, {}, {}, {}}, 0, {0, 1, 2}},
        {"the walk's own starts whatever the bounds, and counts as none ahead", {{Q, 500}, {}, {}, {}}, 0, {0, 1, 2}},
        {"downloads ended leave room", {{D, 10, "", true}, {F, 10, "", true}, {F}, {}, {}, {}}, 1, {3, 4}},
        {"bytes ahead count only past the walk",
         {{F, 60, "", true}, {F, 60}, {Q, 50}, {Q, 51}}, 1, {2}},
        {"a download that does not fit stops those behind it",
         {{F}, {Q, 101}, {Q, 1}}, 0, {}},
        {"one exactly at the bound fits", {{F, 10}, {Q, 100}}, 0, {1}},
        {"an entry refused later is skipped", {{F}, {Q, -1}, {Q, 5}}, 0, {2}},
        {"two entries of one file: the second waits until the walk passed the first",
         {{F, 10, "a"}, {Q, 10, "b"}, {Q, 10, "a"}, {Q, 10, "c"}}, 0, {1}},
        {"its file's entry passed by the walk", {{U, 10, "a", true}, {F, 10, "b", true}, {Q, 10, "a"}}, 1, {2}},
        {"the walk's own file counts while it is the walk's",
         {{I, 10, "a", true}, {D, 10, "a", true}, {Q, 10, "a"}}, 1, {}},
        {"nothing left", {{I}, {I}}, 1, {}},
        {"a later pass passes over the records settled", {{I}, {Q}, {I}, {Q}, {TFileState::Failed}, {Q}}, 1,
         {1, 3, 5}},
    };
    for (const auto& k : cases) {
        const TScheduleDecisions decisions = Schedule(Records(k.rows), k.walk, false, limits, kNow);
        EXPECT_EQ(decisions.fetch, k.fetch) << k.what;
        EXPECT_TRUE(decisions.unpackArriving.empty()) << k.what;
    }
}

TEST(Schedule, UnpacksLargeArchivesAsTheyArriveOnlyWhileTheWalkWaitsForADownload) {
    const TScheduleLimits limits{8, 1000, 2, 250ms};
    const Row large{F, 10, "", false, true, 300ms};
    const struct {
        const char* what;
        std::vector<Row> rows;
        Indexes unpack;
    } cases[] = {
        {"large ones on their way long enough", {large, {F}, large}, {0, 2}},
        {"one that came lately waits", {{F, 10, "", false, true, 100ms}, large}, {1}},
        {"one that ended unpacks from its file", {{F, 10, "", true, true, 300ms}, large}, {1}},
        {"one already unpacking is not started again",
         {{F, 10, "", false, true, 300ms, TArrivingUnpack::CameOut}, large}, {1}},
        {"at most so many take in at once",
         {{F, 10, "", false, true, 300ms, TArrivingUnpack::TakingIn}, large, large}, {1}},
        {"those that came out whole leave room",
         {{F, 10, "", false, true, 300ms, TArrivingUnpack::CameOut},
          {F, 10, "", false, true, 300ms, TArrivingUnpack::CameOut}, large, large, large},
         {2, 3}},
        {"small ones never", {{F}, {F, 10, "", false, false, 900ms}}, {}},
    };
    for (const auto& k : cases) {
        const std::vector<TFileRecord> records = Records(k.rows);
        EXPECT_EQ(Schedule(records, 0, true, limits, kNow).unpackArriving, k.unpack) << k.what;
        EXPECT_TRUE(Schedule(records, 0, false, limits, kNow).unpackArriving.empty()) << k.what;
    }
}

TEST(Transition, EachSourceFailureHandsTheFileToTheNextSourceOnceAndNeverInALoop) {
    using E = TSourceEvent;
    using W = TSourceFailure;
    constexpr TFileState X = TFileState::Failed;
    const struct {
        const char* what;
        TRecordFate from;
        E event;
        size_t sources;
        bool anotherServer;
        TRecordFate to;
    } cases[] = {
        {"fetch", {Q, 0}, E::Started, 3, false, {F, 0}},
        {"arrive", {F, 1}, E::Arrived, 3, false, {D, 1}},
        {"decode and check", {D, 1}, E::Handed, 3, false, {U, 1}},
        {"in place", {U, 2}, E::Installed, 3, false, {I, 2}},
        {"the last failure stays told", {U, 1, W::Damaged}, E::Installed, 3, false, {I, 1, W::Damaged}},
        {"not served: the next source", {F, 0}, E::NotServed, 3, false, {Q, 1, W::NotServed}},
        {"not served, cut short once whole", {D, 0}, E::NotServed, 2, false, {Q, 1, W::NotServed}},
        {"damaged: the next source", {U, 1}, E::Damaged, 3, true, {Q, 2, W::Damaged}},
        {"the last source not served fails, whatever servers are left: each was tried",
         {F, 2}, E::NotServed, 3, true, {X, 2, W::NotServed}},
        {"the last source damaged comes from another server", {U, 2}, E::Damaged, 3, true, {Q, 2, W::Damaged}},
        {"the last source damaged on every server fails", {U, 2}, E::Damaged, 3, false, {X, 2, W::Damaged}},
        {"a lone source damaged", {U, 0}, E::Damaged, 1, false, {X, 0, W::Damaged}},
        {"a stop fails it at once, sources left or not", {F, 0}, E::Stopped, 3, true, {X, 0, W::Stopped}},
        {"a stop before its fetch", {Q, 1}, E::Stopped, 3, false, {X, 1, W::Stopped}},
    };
    for (const auto& k : cases) EXPECT_EQ(Transition(k.from, k.event, k.sources, k.anotherServer), k.to) << k.what;

    // A record settled takes nothing more, and no state skips a step.
    const struct {
        TRecordFate from;
        E event;
    } refused[] = {
        {{I, 0}, E::Damaged},   {{X, 0}, E::Started},  {{X, 0}, E::Stopped},   {{Q, 0}, E::Arrived},
        {{Q, 0}, E::NotServed}, {{F, 0}, E::Handed},   {{D, 0}, E::Installed}, {{U, 0}, E::Arrived},
    };
    for (const auto& k : refused)
        EXPECT_THROW(Transition(k.from, k.event, 3, true), std::logic_error)
            << static_cast<int>(k.from.state) << " " << static_cast<int>(k.event);
}
