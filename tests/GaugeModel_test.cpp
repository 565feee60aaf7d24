/*
 * Checks that TGaugeModel pulls positions into the range from zero to the maximum and that
 * SetMaxValue and SetProgress return whether a repaint is needed.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "update/GaugeModel.h"

using namespace quarnel;

TEST(GaugeModel, PositionsArePulledIntoTheRangeAndRepaintFollowsThePercentage) {
    struct Step {
        enum { Max, Pos } op;
        int32_t value;
        int32_t progress;
        bool repaint;
    };
    // With a maximum of 1000, position 5 stays at 0% with no repaint, 10 makes 1% and repaints,
    // and 19 is still 1% with no repaint. Under a maximum of 0, 77 is pulled to 0. Setting the
    // maximum to 10 pulls the position to 10, and setting 10 again asks for no repaint.
    const Step steps[] = {
        {Step::Max, 1000, 0, true},   {Step::Pos, 5, 5, false},      {Step::Pos, 10, 10, true},
        {Step::Pos, 19, 19, false},   {Step::Pos, 5000, 1000, true}, {Step::Pos, -4, 0, true},
        {Step::Max, 0, 0, true},      {Step::Pos, 77, 0, false},     {Step::Max, 2147483647, 0, true},
        {Step::Pos, 2147483647, 2147483647, true},                    {Step::Max, 10, 10, true},
        {Step::Max, 10, 10, false},
    };
    TGaugeModel gauge;
    for (const auto& s : steps) {
        const bool repaint = s.op == Step::Max ? gauge.SetMaxValue(s.value) : gauge.SetProgress(s.value);
        EXPECT_EQ(gauge.Progress(), s.progress) << s.value;
        EXPECT_EQ(repaint, s.repaint) << s.value;
    }
}

TEST(GaugeModel, AMaximumBelowTheMinimumIsRefusedAndChangesNothing) {
    TGaugeModel gauge;
    gauge.SetMaxValue(50);
    gauge.SetProgress(20);
    EXPECT_THROW(gauge.SetMaxValue(-1), EInvalidOperation);
    EXPECT_EQ(gauge.MaxValue(), 50);
    // The position of 20 out of the kept maximum of 50 gives 40%.
    EXPECT_EQ(gauge.PercentDone(), 40);
}
