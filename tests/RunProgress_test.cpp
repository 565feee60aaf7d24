#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "update/RunProgress.h"

using namespace quarnel;
using namespace std::chrono_literals;

namespace {

using Clock = TRunProgress::Clock;
using P = TRunPhase;
const Clock::time_point kStart{1h};

TRunProgressReport Report(TRunPhase phase, Clock::duration at, int64_t done = 0, int64_t queued = 0,
                          int64_t line = 0, bool succeeded = false) {
    TRunProgressReport report;
    report.phase = phase;
    report.at = kStart + at;
    report.bytesDone = done;
    report.bytesQueued = queued;
    report.lineBytes = line;
    report.succeeded = succeeded;
    return report;
}

}  // namespace

// Whatever the reports say, the shown figures only go forward, and only a
// run that succeeded shows 100%.
TEST(RunProgress, FiguresNeverGoBackAndOnlyASuccessfulRunEndsAt100) {
    struct Step {
        TRunPhase phase;
        int64_t done, queued;
        bool succeeded;
        int32_t percent;
        int64_t shownDone;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a whole run",
         {{P::Manifest, 4000, 0, false, 0, 4000},
          {P::Checking, 0, 0, false, 0, 0},
          {P::Downloading, 0, 1000, false, 0, 0},
          {P::Downloading, 420, 1000, false, 42, 420},
          {P::Downloading, 1000, 1000, false, 99, 1000},
          {P::Done, 1000, 1000, true, 100, 1000}}},
        {"a transfer that starts over",
         {{P::Downloading, 500, 1000, false, 50, 500},
          {P::Downloading, 80, 1000, false, 50, 500},
          {P::Downloading, 700, 1000, false, 70, 700}}},
        {"a second section checked after the first",
         {{P::Checking, 0, 0, false, 0, 0}, {P::Downloading, 300, 1000, false, 30, 300},
          {P::Checking, 0, 0, false, 30, 0}, {P::Downloading, 100, 1000, false, 30, 100}}},
        {"a failed run keeps its figure",
         {{P::Downloading, 470, 1000, false, 47, 470}, {P::Done, 470, 1000, false, 47, 470}}},
        {"a run with nothing to download",
         {{P::Manifest, 0, 0, false, 0, 0}, {P::Checking, 0, 0, false, 0, 0}, {P::Done, 0, 0, true, 100, 0}}},
        {"more bytes than the manifest gives",
         {{P::Downloading, 5000, 1000, false, 99, 5000}, {P::Done, 5000, 1000, true, 100, 5000}}},
    };
    for (const Case& c : cases) {
        TRunProgress progress;
        auto at = 0ms;
        for (const Step& s : c.steps) {
            progress.Add(Report(s.phase, at += 100ms, s.done, s.queued, 0, s.succeeded));
            EXPECT_EQ(progress.Percent(), s.percent) << c.name << " at " << at.count();
            EXPECT_EQ(progress.BytesDone(), s.shownDone) << c.name << " at " << at.count();
            EXPECT_EQ(progress.Phase(), s.phase) << c.name;
        }
    }
}

// The line under a rate limit carries bursts (a piece let through whenever
// the allowance refills) that the reports sample every tenth of a second;
// the speed shown is the limit's all the same.
TEST(RunProgress, UnderARateLimitTheSpeedIsTheLimits) {
    struct Case {
        double limit;
        Clock::duration burstEvery;
        Clock::duration reportEvery;
    };
    const Case cases[] = {
        {100e3, 50ms, 100ms}, {100e3, 170ms, 100ms}, {100e3, 700ms, 100ms},
        {1e6, 130ms, 100ms},  {8e6, 50ms, 250ms},    {50e3, 330ms, 100ms},
    };
    for (const Case& c : cases) {
        TRunProgress progress;
        // The phase begins, and the first burst comes at once.
        progress.Add(Report(P::Downloading, 0ms, 0, 1'000'000'000, 0));
        const double burst = c.limit * std::chrono::duration<double>(c.burstEvery).count();
        // Deterministic jitter of up to a tenth of a burst's interval either way.
        uint32_t seed = 7;
        auto nextBurst = Clock::duration(1ms);
        int64_t line = 0;
        for (auto at = c.reportEvery; at <= 30s; at += c.reportEvery) {
            while (nextBurst <= at) {
                line += static_cast<int64_t>(burst);
                seed = seed * 1103515245 + 12345;
                nextBurst = nextBurst + c.burstEvery + c.burstEvery * static_cast<int>(seed >> 16 & 7) / 35 -
                            c.burstEvery / 10;
            }
            progress.Add(Report(P::Downloading, at, line, 1'000'000'000, line));
            if (at < 1s + c.burstEvery) continue;
            const auto speed = progress.Speed();
            ASSERT_TRUE(speed) << c.limit << " at " << at.count();
            EXPECT_NEAR(*speed, c.limit, c.limit / 10)
                << c.limit << " every " << c.burstEvery.count() << " at " << std::chrono::duration<double>(at).count();
        }
    }
}

TEST(RunProgress, TheTimeLeftIsSaneFromTheFirstSecond) {
    TRunProgress progress;
    // The file list came fast; then the check moved nothing for a minute.
    progress.Add(Report(P::Manifest, 0s, 0, 0, 0));
    progress.Add(Report(P::Manifest, 2s, 40'000'000, 0, 40'000'000));
    EXPECT_NEAR(*progress.Speed(), 20e6, 1);
    EXPECT_FALSE(progress.TimeLeft());
    progress.Add(Report(P::Checking, 3s, 0, 0, 40'000'000));
    progress.Add(Report(P::Checking, 60s, 0, 0, 40'000'000));
    EXPECT_EQ(progress.Speed(), 0.0);
    EXPECT_FALSE(progress.TimeLeft());

    // 10 MB at 1 MB a second: nothing is said before a second has passed,
    // and the first second's figure is the downloads' own.
    const auto begin = 60s;
    progress.Add(Report(P::Downloading, begin, 0, 10'000'000, 40'000'000));
    EXPECT_FALSE(progress.Speed());
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const int64_t bytes = tenth * 100'000;
        progress.Add(Report(P::Downloading, begin + tenth * 100ms, bytes, 10'000'000, 40'000'000 + bytes));
        if (tenth < 10) {
            EXPECT_FALSE(progress.TimeLeft()) << tenth;
        }
    }
    ASSERT_TRUE(progress.TimeLeft());
    EXPECT_EQ(*progress.TimeLeft(), 9s);
    EXPECT_NEAR(*progress.Speed(), 1e6, 1e5);

    // Bytes ahead of the walk count as they come: done jumps, the wire did not.
    progress.Add(Report(P::Downloading, begin + 1100ms, 5'100'000, 10'000'000, 41'100'000));
    EXPECT_EQ(progress.Percent(), 51);
    EXPECT_EQ(*progress.TimeLeft(), 5s);

    // A stall: the speed falls, to nothing once the window has seen no bytes,
    // and then no time left is told.
    progress.Add(Report(P::Downloading, begin + 3s, 5'100'000, 10'000'000, 41'100'000));
    ASSERT_TRUE(progress.Speed());
    EXPECT_LT(*progress.Speed(), 0.6e6);
    progress.Add(Report(P::Downloading, begin + 7s, 5'100'000, 10'000'000, 41'100'000));
    EXPECT_EQ(progress.Speed(), 0.0);
    EXPECT_FALSE(progress.TimeLeft());

    // The end: no speed and no time left any more.
    progress.Add(Report(P::Done, begin + 8s, 10'000'000, 10'000'000, 46'000'000, true));
    EXPECT_FALSE(progress.Speed());
    EXPECT_FALSE(progress.TimeLeft());
    EXPECT_EQ(progress.Percent(), 100);
}
