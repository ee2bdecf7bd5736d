// The time facts from time stamps that the stand-in does not make: sensors
// out of step, lines missing, time going back.
#include <gtest/gtest.h>

#include "timing_statistics.h"

namespace {

// Frame set f of `sensors` sensors at f * 10 ms, sensor k `skewNs[k]` later,
// index f.
std::vector<FrameTimestamp> stampsOf(int frameSets, const std::vector<uint64_t>& skewNs)
{
    std::vector<FrameTimestamp> stamps;
    for (int frame = 1; frame <= frameSets; ++frame)
        for (size_t sensor = 0; sensor < skewNs.size(); ++sensor)
            stamps.push_back(FrameTimestamp{frame, static_cast<int>(sensor), frame,
                                            static_cast<uint64_t>(frame) * 10000000u + skewNs[sensor]});
    return stamps;
}

TEST(TimingStatistics, MedianOfOddAndEvenCounts)
{
    struct Case {
        std::vector<double> values;
        double median;
    };
    const Case cases[] = {{{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 1, 9, 9, 9}, 8}};
    for (const Case& c : cases) {
        std::vector<double> values = c.values;
        EXPECT_DOUBLE_EQ(medianOf(values), c.median);
    }
}

TEST(TimingStatistics, SpreadOfTheSensorsNamesTheFrameSetOfTheLargest)
{
    std::vector<FrameTimestamp> stamps = stampsOf(5, {0, 2000, 1000});
    stamps[3 * 3 + 1].timeNs += 48000; // frame set 4, sensor 1: 50 us after sensor 0
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 3, notes);
    ASSERT_TRUE(timing.spread);
    EXPECT_DOUBLE_EQ(timing.spread->medianUs, 2.0);
    EXPECT_DOUBLE_EQ(timing.spread->maxUs, 50.0);
    EXPECT_EQ(timing.spread->maxFrame, 4);
    EXPECT_DOUBLE_EQ(*timing.durationS, 0.04);
    EXPECT_DOUBLE_EQ(*timing.rateFps, 100.0);
    EXPECT_DOUBLE_EQ(*timing.medianIntervalMs, 10.0);
    EXPECT_EQ(timing.missed, 0);
    EXPECT_TRUE(notes.empty());
}

TEST(TimingStatistics, OneSensorHasNoSpreadAndOneFrameSetNoRate)
{
    std::vector<FileRemark> notes;
    const RecordingTiming single = timingOf(stampsOf(4, {0}), 1, notes);
    EXPECT_FALSE(single.spread);
    const RecordingTiming one = timingOf(stampsOf(1, {0, 0}), 2, notes);
    EXPECT_FALSE(one.durationS);
    EXPECT_FALSE(one.rateFps);
    EXPECT_FALSE(one.medianIntervalMs);
    EXPECT_FALSE(one.missed); // one frame set tells no step
    EXPECT_TRUE(notes.empty());
}

TEST(TimingStatistics, LinesMissingInTheMiddleAndTimeGoingBackAreNoted)
{
    std::vector<FrameTimestamp> stamps = stampsOf(6, {0, 0});
    stamps[2 * 4].timeNs = 1; // frame set 5's sensor 0 before frame set 4's
    stamps.erase(stamps.begin() + 2 * 1 + 1); // frame set 2 without sensor 1's line
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 2, notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].text, "sensor 0's time goes back 1 time, first at frame set 5");
    EXPECT_EQ(notes[1].text, "lines of frame sets before the last are missing (1 place): missed frame sets are unknown");
    // Frame set 2 is in the recording, only its line is not: no miss is claimed.
    EXPECT_FALSE(timing.missed);
    EXPECT_EQ(timing.timedFrameSets, 6);
    EXPECT_DOUBLE_EQ(*timing.durationS, 0.05);
    // The interval that went back is none; the one after it is still told.
    EXPECT_FALSE(timing.intervalMs[4]);
    EXPECT_TRUE(timing.intervalMs[5]);
}

} // namespace
