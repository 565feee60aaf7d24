#include <gtest/gtest.h>

#include "update/QueueProgress.h"

using namespace quarnel;

// Each entry counts what its transfer has written, ahead of the walk or
// not, up to its size; a transfer that starts over counts no less than it
// had; a handled entry counts whole, whatever its transfer wrote.
TEST(QueueProgress, CountsTheBytesOfEveryTransferUpToItsEntrysSize) {
    TQueueProgress queue({1000, 2000, 500, 0});
    int64_t received[4] = {};
    const auto start = [&](size_t index) { queue.Started(index, [&received, index] { return received[index]; }); };

    struct Step {
        const char* what;
        std::function<void()> act;
        int64_t done;
        int32_t filesDone;
    };
    const Step steps[] = {
        {"nothing started", [] {}, 0, 0},
        {"the walk's own and one ahead", [&] { start(0), start(1), received[0] = 300, received[1] = 1500; }, 1800, 0},
        {"the one ahead starts over", [&] { received[1] = 100; }, 1800, 0},
        {"a body larger than its entry", [&] { received[0] = 1200; }, 2500, 0},
        {"the first handled", [&] { queue.Handled(0); }, 2500, 1},
        {"a third ahead", [&] { start(2), received[2] = 250; }, 2750, 1},
        {"the one that started over passes its best", [&] { received[1] = 1900; }, 3150, 1},
        {"the second handled", [&] { queue.Handled(1); }, 3250, 2},
        {"handled twice counts once", [&] { queue.Handled(1); }, 3250, 2},
        {"the rest handled", [&] { queue.Handled(2), queue.Handled(3); }, 3500, 4},
    };
    for (const Step& step : steps) {
        step.act();
        const TRunProgressReport report = queue.Report();
        EXPECT_EQ(report.phase, TRunPhase::Downloading) << step.what;
        EXPECT_EQ(report.bytesDone, step.done) << step.what;
        EXPECT_EQ(report.bytesQueued, 3500) << step.what;
        EXPECT_EQ(report.filesDone, step.filesDone) << step.what;
        EXPECT_EQ(report.filesQueued, 4) << step.what;
    }
}
