// Missed frame sets and sensors out of step, learned from the indices alone.
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording/index_pattern.h"

namespace {

using Gap = IndexPattern::Gap;

// A gap as a capture reports it: with which frame set it was found.
struct ReportedGap {
    int64_t reportedWith;
    Gap gap;
    bool operator==(const ReportedGap& other) const
    {
        return reportedWith == other.reportedWith && gap == other.gap;
    }
};

std::ostream& operator<<(std::ostream& out, const ReportedGap& r)
{
    return out << "{with " << r.reportedWith << ": " << r.gap.missed << " before " << r.gap.beforeFrameSet << "}";
}

struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> frameSets; // indices per sensor
    std::vector<ReportedGap> gaps;
    bool known;
    int64_t missedTotal; // when known
};

std::vector<ReportedGap> observeAll(IndexPattern& pattern, const std::vector<std::vector<int32_t>>& frameSets)
{
    std::vector<ReportedGap> gaps;
    int64_t frameSet = 0;
    for (const auto& indices : frameSets) {
        ++frameSet;
        const IndexPattern::FrameSetReport report = pattern.observe(indices);
        EXPECT_FALSE(report.outOfStep) << "frame set " << frameSet;
        for (const Gap& gap : report.gaps) {
            EXPECT_LE(gap.beforeFrameSet, frameSet);
            EXPECT_GE(gap.beforeFrameSet, 2) << "no frame set is missed before the first";
            EXPECT_GT(gap.missed, 0);
            gaps.push_back(ReportedGap{frameSet, gap});
        }
    }
    return gaps;
}

int64_t sumOf(const std::vector<ReportedGap>& gaps)
{
    int64_t sum = 0;
    for (const ReportedGap& r : gaps)
        sum += r.gap.missed;
    return sum;
}

class IndexPatternCases : public testing::TestWithParam<Case> {};

TEST_P(IndexPatternCases, ReportsGapsAndTotal)
{
    const Case& c = GetParam();
    IndexPattern pattern;
    const std::vector<ReportedGap> gaps = observeAll(pattern, c.frameSets);
    EXPECT_EQ(gaps, c.gaps);
    EXPECT_EQ(pattern.known(), c.known);
    if (c.known) {
        EXPECT_EQ(pattern.missedTotal(), c.missedTotal);
        EXPECT_EQ(sumOf(gaps), pattern.missedTotal()) << "every missed frame set has its line";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IndexPatternCases,
    testing::Values(
        Case{"ByOneWithoutGaps", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}, true, 0},
        Case{"ByOneWithGaps", {{1, 1}, {2, 2}, {4, 4}, {5, 5}, {9, 9}}, {{3, {3, 1}}, {5, {5, 3}}}, true, 4},
        Case{"ByHundredPlusSensorRegular",
             {{100, 101, 102}, {200, 201, 202}, {300, 301, 302}, {400, 401, 402}}, {}, true, 0},
        Case{"ByHundredPlusSensorWithAGap",
             {{100, 101, 102}, {200, 201, 202}, {500, 501, 502}, {600, 601, 602}}, {{3, {3, 2}}}, true, 2},
        // The first step spans a gap; the finer step seen later tells it,
        // with the frame set it lies before.
        Case{"FinerStepLearnedLater", {{1}, {3}, {4}, {5}, {7}}, {{3, {2, 1}}, {5, {5, 1}}}, true, 2},
        Case{"GapInTheFirstStepToldOnceTheStepIsKnown", {{1}, {3}, {4}}, {{3, {2, 1}}}, true, 1},
        // Every step so far spanned a gap: each gets its line when the
        // first step of one shows.
        Case{"GapsRecognisedOnlyLater",
             {{1}, {3}, {5}, {7}, {8}},
             {{5, {2, 1}}, {5, {3, 1}}, {5, {4, 1}}},
             true,
             3},
        // Finer twice: each time the earlier steps are told again for the
        // part not told before.
        Case{"StepFinerTwice",
             {{0}, {4}, {12}, {14}, {15}},
             {{3, {3, 1}}, {4, {2, 1}}, {4, {3, 2}}, {5, {2, 2}}, {5, {3, 4}}, {5, {4, 1}}},
             true,
             11},
        Case{"IndexKeptAtZero", {{0, 0}, {0, 0}, {0, 0}}, {}, false, 0},
        Case{"OneFrameSetTellsNoStep", {{7, 7}}, {}, false, 0},
        Case{"IndexGoingBackMakesItUnknown", {{1}, {2}, {3}, {1}, {5}}, {}, false, 0},
        Case{"StepNotAMultipleMakesItUnknown", {{100}, {200}, {301}, {401}}, {}, false, 0},
        // A capture slower than a device counting by one never sees a step
        // of one: the common divisor of the steps is the step.
        Case{"SlowCaptureNeverSeesStepOne",
             {{10}, {13}, {15}, {18}, {20}},
             {{3, {2, 2}}, {3, {3, 1}}, {4, {4, 2}}, {5, {5, 1}}},
             true,
             6},
        // A clock is no frame set counter: no gap is claimed.
        Case{"ClockLikeIndexMakesItUnknown", {{1000}, {34333}, {67665}, {101000}}, {}, false, 0},
        Case{"RepeatedIndexMakesItUnknown", {{1}, {2}, {2}, {4}}, {}, false, 0},
        Case{"RigWithoutSensors", {{}, {}, {}}, {}, false, 0},
        Case{"NegativeIndicesCountToo", {{-10}, {-9}, {-7}}, {{3, {3, 1}}}, true, 1},
        // 32-bit arithmetic on a circle: past the largest index comes the
        // smallest, one step on.
        Case{"WrapIsAStep",
             {{2147483646, 2147483647}, {2147483647, -2147483647 - 1}, {-2147483647 - 1, -2147483647},
              {-2147483646, -2147483645}},
             {{4, {4, 1}}},
             true,
             1},
        Case{"WrapInsideAGap", {{2147483640}, {2147483641}, {-2147483645}}, {{3, {3, 9}}}, true, 9}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Devices counting by one or by a hundred, read by a capture that misses
// frame sets at random, some starting just before the index wraps: the
// lines add up to the total, and each frame set is told exactly the frame
// sets the device made just before it.
TEST(IndexPatternRandomCaptures, EveryMissedFrameSetIsToldBeforeItsFrameSet)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int64_t deviceStep = seed % 2 == 0 ? 1 : 100;
        uint32_t index = seed % 3 == 0 ? 0x7fffff00u : random() % 1000;
        std::vector<std::vector<int32_t>> frameSets;
        std::vector<int64_t> truth{0}; // missed before each frame set
        for (int f = 0; f < 200; ++f) {
            // Mostly gaps of up to 20, one frame set in ten without a gap,
            // so that the device's own step shows.
            const int64_t missed = random() % 10 == 0 ? 0 : random() % 21;
            if (f > 0) {
                index += static_cast<uint32_t>((missed + 1) * deviceStep);
                truth.push_back(missed);
            }
            frameSets.push_back({static_cast<int32_t>(index)});
        }
        IndexPattern pattern;
        const std::vector<ReportedGap> gaps = observeAll(pattern, frameSets);
        ASSERT_TRUE(pattern.known()) << "seed " << seed;
        std::vector<int64_t> told(truth.size(), 0);
        for (const ReportedGap& r : gaps)
            told[static_cast<size_t>(r.gap.beforeFrameSet - 1)] += r.gap.missed;
        EXPECT_EQ(told, truth) << "seed " << seed;
        EXPECT_EQ(sumOf(gaps), pattern.missedTotal()) << "seed " << seed;
    }
}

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
    EXPECT_TRUE(skewed.gaps.empty());

    // Reported once per frame set, for the first sensor only.
    const IndexPattern::FrameSetReport both = pattern.observe({400, 409, 408});
    ASSERT_TRUE(both.outOfStep);
    EXPECT_EQ(both.outOfStep->sensor, 1);

    // The step is told by sensor 0 alone, so the count stays right.
    EXPECT_FALSE(pattern.observe({500, 501, 502}).outOfStep);
    EXPECT_TRUE(pattern.known());
    EXPECT_EQ(pattern.missedTotal(), 0);
}

TEST(IndexPatternOutOfStep, OffsetsHoldAcrossTheWrap)
{
    IndexPattern pattern;
    pattern.observe({2147483646, 2147483647});
    EXPECT_FALSE(pattern.observe({2147483647, -2147483647 - 1}).outOfStep);
    const IndexPattern::FrameSetReport skewed = pattern.observe({-2147483647 - 1, -2147483647 + 5});
    ASSERT_TRUE(skewed.outOfStep);
    EXPECT_EQ(skewed.outOfStep->index, -2147483647 + 5);
    EXPECT_EQ(skewed.outOfStep->expected, -2147483647);
}

} // namespace
