// Missed frame sets and sensors out of step, learned from the indices alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_pattern.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> frameSets; // indices per sensor
    std::vector<int64_t> missedBefore;           // per frame set
    bool known;
    int64_t missedTotal; // when known
};

class IndexPatternCases : public testing::TestWithParam<Case> {};

TEST_P(IndexPatternCases, ReportsGapsAndTotal)
{
    const Case& c = GetParam();
    IndexPattern pattern;
    std::vector<int64_t> missed;
    for (const auto& indices : c.frameSets) {
        const IndexPattern::FrameSetReport report = pattern.observe(indices);
        EXPECT_FALSE(report.outOfStep) << "frame set " << missed.size() + 1;
        missed.push_back(report.missedBefore);
    }
    EXPECT_EQ(missed, c.missedBefore);
    EXPECT_EQ(pattern.known(), c.known);
    if (c.known) {
        EXPECT_EQ(pattern.missedTotal(), c.missedTotal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IndexPatternCases,
    testing::Values(
        Case{"ByOneWithoutGaps", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {0, 0, 0, 0}, true, 0},
        Case{"ByOneWithGaps", {{1, 1}, {2, 2}, {4, 4}, {5, 5}, {9, 9}}, {0, 0, 1, 0, 3}, true, 4},
        Case{"ByHundredPlusSensorRegular",
             {{100, 101, 102}, {200, 201, 202}, {300, 301, 302}, {400, 401, 402}}, {0, 0, 0, 0}, true, 0},
        Case{"ByHundredPlusSensorWithAGap",
             {{100, 101, 102}, {200, 201, 202}, {500, 501, 502}, {600, 601, 602}}, {0, 0, 2, 0}, true, 2},
        // The first step spans a gap; the finer step seen later counts it.
        Case{"FinerStepLearnedLater", {{1}, {3}, {4}, {5}, {7}}, {0, 0, 0, 0, 1}, true, 2},
        Case{"IndexKeptAtZero", {{0, 0}, {0, 0}, {0, 0}}, {0, 0, 0}, false, 0},
        Case{"OneFrameSetTellsNoStep", {{7, 7}}, {0}, false, 0},
        Case{"IndexGoingBackMakesItUnknown", {{1}, {2}, {3}, {1}, {5}}, {0, 0, 0, 0, 0}, false, 0},
        Case{"StepNotAMultipleMakesItUnknown", {{100}, {200}, {301}, {401}}, {0, 0, 0, 0}, false, 0},
        // A capture slower than a device counting by one never sees a step
        // of one: the common divisor of the steps is the step.
        Case{"SlowCaptureNeverSeesStepOne", {{10}, {13}, {15}, {18}, {20}}, {0, 0, 1, 2, 1}, true, 6},
        // A clock is no frame set counter: no gap is claimed.
        Case{"ClockLikeIndexMakesItUnknown", {{1000}, {34333}, {67665}, {101000}}, {0, 0, 0, 0}, false, 0},
        Case{"RepeatedIndexMakesItUnknown", {{1}, {2}, {2}, {4}}, {0, 0, 0, 0}, false, 0},
        Case{"RigWithoutSensors", {{}, {}, {}}, {0, 0, 0}, false, 0},
        Case{"NegativeIndicesCountToo", {{-10}, {-9}, {-7}}, {0, 0, 1}, true, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(IndexPatternOutOfStep, NamesTheFirstSensorOffItsLearnedOffset)
{
    IndexPattern pattern;
    pattern.observe({100, 101, 102});
    const IndexPattern::FrameSetReport regular = pattern.observe({200, 201, 202});
    EXPECT_FALSE(regular.outOfStep);

    const IndexPattern::FrameSetReport skewed = pattern.observe({300, 301, 305});
    ASSERT_TRUE(skewed.outOfStep);
    EXPECT_EQ(skewed.outOfStep->sensor, 2);
    EXPECT_EQ(skewed.outOfStep->index, 305);
    EXPECT_EQ(skewed.outOfStep->expected, 302);
    EXPECT_EQ(skewed.missedBefore, 0);

    // Reported once per frame set, for the first sensor only.
    const IndexPattern::FrameSetReport both = pattern.observe({400, 409, 408});
    ASSERT_TRUE(both.outOfStep);
    EXPECT_EQ(both.outOfStep->sensor, 1);

    // The step is told by sensor 0 alone, so the count stays right.
    EXPECT_FALSE(pattern.observe({500, 501, 502}).outOfStep);
    EXPECT_TRUE(pattern.known());
    EXPECT_EQ(pattern.missedTotal(), 0);
}

} // namespace
