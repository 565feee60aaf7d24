/*
 * Checks that TAdaptiveSpin stops spinning after a Block whose wait outlasted the spin budget,
 * starts again after a quick one, and shortens its budget after an answer found at once; looks
 * counts how often Spin tests its condition.
 */
#include <gtest/gtest.h>

#include "concurrency/Spin.h"

using namespace quarnel;

TEST(AdaptiveSpin, SpinsOnlyWhileTheOtherSideAnswersQuickly) {
    TAdaptiveSpin spin;
    int looks = 0;
    const auto never = [&] {
        ++looks;
        return false;
    };
    // Busy-waits twice kSpinBudget so the blocked wait surely outlasts the budget.
    const auto slowAnswer = [] {
        const auto end = std::chrono::steady_clock::now() + 2 * kSpinBudget;
        while (std::chrono::steady_clock::now() < end) CpuRelax();
    };

    EXPECT_FALSE(spin.Spin(never));
    EXPECT_GT(looks, 1) << "spins at first";
    spin.Block(slowAnswer);
    looks = 0;
    EXPECT_FALSE(spin.Spin(never));
    EXPECT_EQ(looks, 1) << "a spun-out wait turns spinning off";
    spin.Block(slowAnswer);
    looks = 0;
    EXPECT_FALSE(spin.Spin(never));
    EXPECT_EQ(looks, 1) << "a slow answer keeps it off";
    spin.Block([] {});
    looks = 0;
    EXPECT_FALSE(spin.Spin(never));
    EXPECT_GT(looks, 1) << "a quick answer turns it back on";
    // A condition that is already true makes Spin return true.
    EXPECT_TRUE(spin.Spin([] { return true; }));
}

TEST(AdaptiveSpin, SpinsAFewTimesAsLongAsTheLastAnswerItCaught) {
    TAdaptiveSpin spin;
    EXPECT_EQ(spin.Budget(), kSpinBudget);
    EXPECT_TRUE(spin.Spin([] { return true; }));
    EXPECT_EQ(spin.Budget(), TAdaptiveSpin::kShortest) << "an answer that was there at once";
    spin.Block([] {});
    EXPECT_EQ(spin.Budget(), kSpinBudget) << "a wait that blocked and ended quickly";
}
