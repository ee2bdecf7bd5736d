// The time facts from time stamps that the stand-in does not make: sensors
// out of step, lines missing, time going back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "timing_statistics.h"

namespace {

// Frame set f of `sensors` sensors at f * 10 ms, sensor k `skewNs[k]` later,
// index f.
std::vector<FrameTimestamp> stampsOf(int frameSets, const std::vector<uint64_t>& skewNs)
{
    std::vector<FrameTimestamp> stamps;
    // Frame numbers start at 1 and a frame set's lines lie together in sensor order, so with n
    // sensors the line of frame set f and sensor k is at (f - 1) * n + k. The tests below that
    // change single lines count on this.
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
    // An even count gives the mean of the two middle values: the last case sorts to 1, 7, 7, 9, 9,
    // 9, so (7 + 9) / 2 = 8.
    const Case cases[] = {{{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 1, 9, 9, 9}, 8}};
    for (const Case& c : cases) {
        std::vector<double> values = c.values;
        EXPECT_DOUBLE_EQ(medianOf(values), c.median);
    }
}

TEST(TimingStatistics, SpreadOfTheSensorsNamesTheFrameSetOfTheLargest)
{
    std::vector<FrameTimestamp> stamps = stampsOf(5, {0, 2000, 1000});
    // Three whole frame sets of three lines come first, then sensor 0's line: index 10. The
    // sensor's own 2000 ns and these 48000 make the 50 us.
    stamps[3 * 3 + 1].timeNs += 48000; // frame set 4, sensor 1: 50 us after sensor 0
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 3, notes);
    ASSERT_TRUE(timing.spread);
    // The spreads are 2, 2, 2, 50 and 2 us. Sensor 1 is the latest, not the last one, so the
    // spread must run from the earliest to the latest stamp; last minus first would give 1 us.
    EXPECT_DOUBLE_EQ(timing.spread->medianUs, 2.0);
    EXPECT_DOUBLE_EQ(timing.spread->maxUs, 50.0);
    EXPECT_EQ(timing.spread->maxFrame, 4);
    // Sensor 0 runs from 10 ms to 50 ms: 40 ms with four intervals in them, hence 100 frame sets a
    // second. The shifted sensor 1 has no part in it.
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
    // This has to come before the erase below, which moves all later lines down by one and would
    // make index 8 another sensor's line.
    stamps[2 * 4].timeNs = 1; // frame set 5's sensor 0 before frame set 4's
    stamps.erase(stamps.begin() + 2 * 1 + 1); // frame set 2 without sensor 1's line
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 2, notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].text, "sensor 0's time goes back 1 time, first at frame set 5");
    EXPECT_EQ(notes[1].text, "lines of frame sets before the last are missing (1 place): missed frame sets are unknown");
    // Frame set 2 is in the recording, only its line is not: no miss is claimed.
    EXPECT_FALSE(timing.missed);
    // Sensor 0 has a line in all six frame sets; the missing line is sensor 1's. The duration
    // still runs from the first to the last, 10 ms to 60 ms.
    EXPECT_EQ(timing.timedFrameSets, 6);
    EXPECT_DOUBLE_EQ(*timing.durationS, 0.05);
    // The interval that went back is none; the one after it is still told.
    EXPECT_FALSE(timing.intervalMs[4]);
    EXPECT_TRUE(timing.intervalMs[5]);
}

// The facts that do not depend on the order of the lines.
void expectSameTiming(const RecordingTiming& a, const RecordingTiming& b, const std::string& context)
{
    EXPECT_EQ(a.startNs, b.startNs) << context;
    EXPECT_EQ(a.timedFrameSets, b.timedFrameSets) << context;
    EXPECT_EQ(a.durationS, b.durationS) << context;
    EXPECT_EQ(a.medianIntervalMs, b.medianIntervalMs) << context;
    EXPECT_EQ(a.maxIntervalFrame, b.maxIntervalFrame) << context;
    EXPECT_EQ(a.missed, b.missed) << context;
    EXPECT_EQ(a.frames, b.frames) << context;
    EXPECT_EQ(a.intervalMs, b.intervalMs) << context;
    EXPECT_EQ(a.spreadUs, b.spreadUs) << context;
    // A failed ASSERT leaves only this helper, which keeps the spreads below from being read when
    // one is empty; the caller goes on with its next case.
    ASSERT_EQ(a.spread.has_value(), b.spread.has_value()) << context;
    if (a.spread) {
        EXPECT_EQ(a.spread->medianUs, b.spread->medianUs) << context;
        EXPECT_EQ(a.spread->maxFrame, b.spread->maxFrame) << context;
    }
}

TEST(TimingStatistics, LinesInAnyOrderGiveTheFactsOfFrameOrder)
{
    std::vector<FrameTimestamp> stamps = stampsOf(40, {0, 3000, 1000});
    // The frame numbers stay without a gap, so only the index tells of the miss: it goes from 20
    // at frame set 20 to 23 at frame set 21, a step of 3 for two missed.
    for (FrameTimestamp& stamp : stamps)
        stamp.index += stamp.frame > 20 ? 2 : 0; // two missed before frame set 21
    std::vector<FileRemark> notes;
    const RecordingTiming inOrder = timingOf(stamps, 3, notes);
    // The facts in frame order are the yardstick for every case below, so they are checked first.
    ASSERT_EQ(inOrder.missed, 2);
    ASSERT_EQ(inOrder.frames.size(), 40u);

    struct Case {
        const char* what;
        std::function<void(std::vector<FrameTimestamp>&)> reorder;
    };
    const Case cases[] = {
        {"reversed", [](std::vector<FrameTimestamp>& lines) { std::reverse(lines.begin(), lines.end()); }},
        {"sensors reversed in each frame set",
         [](std::vector<FrameTimestamp>& lines) {
             for (size_t at = 0; at + 3 <= lines.size(); at += 3)
                 std::reverse(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at) + 3);
         }},
        {"one frame set late", [](std::vector<FrameTimestamp>& lines) {
             std::rotate(lines.begin() + 3, lines.begin() + 6, lines.end()); // frame set 2 at the end
         }},
        {"shuffled", [](std::vector<FrameTimestamp>& lines) {
             // A fixed seed, so that a failing order comes again on the next run with the same
             // standard library.
             std::mt19937 random(7);
             std::shuffle(lines.begin(), lines.end(), random);
         }},
    };
    for (const Case& c : cases) {
        std::vector<FrameTimestamp> reordered = stamps;
        c.reorder(reordered);
        // Notes of its own for each case: a line that merely comes late must not be reported as
        // time going back or as a missing line.
        std::vector<FileRemark> reorderedNotes;
        expectSameTiming(timingOf(reordered, 3, reorderedNotes), inOrder, c.what);
        EXPECT_TRUE(reorderedNotes.empty()) << c.what;
    }
}

TEST(TimingStatistics, LinesAfterTheLastFrameSetListedAreLeftOut)
{
    TimestampCollector collector(2, 3);
    for (const FrameTimestamp& stamp : stampsOf(6, {0, 0}))
        collector.add(stamp);
    EXPECT_EQ(collector.frameSets(), 3u);
    std::vector<FileRemark> notes;
    const RecordingTiming timing = collector.timing(notes);
    EXPECT_EQ(timing.frames, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(*timing.durationS, 0.02);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(notes.empty()) << notes.front().text;
}

TEST(TimingStatistics, WithoutSensorZerosLinesTheStartIsUnknown)
{
    std::vector<FrameTimestamp> stamps = stampsOf(3, {0, 500});
    stamps.erase(std::remove_if(stamps.begin(), stamps.end(), [](const FrameTimestamp& s) { return s.sensor == 0; }),
                 stamps.end());
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 2, notes);
    EXPECT_FALSE(timing.startNs);
    EXPECT_FALSE(timing.durationS);
    EXPECT_EQ(timing.timedFrameSets, 0);
    // The frame sets are still listed from sensor 1's lines; only what is measured on sensor 0 is
    // left empty, and sensor 1's 10000500 ns does not stand in as the start.
    EXPECT_EQ(timing.frames.size(), 3u);
    const RecordingTiming whole = timingOf(stampsOf(3, {0, 500}), 2, notes);
    EXPECT_EQ(whole.startNs, uint64_t{10000000});
}

TEST(TimingStatistics, TheLargestNumbersAreTakenAsTheyAre)
{
    // Frame numbers beyond 2^53 and time stamps up to 2^64 - 1.
    const int64_t big = (int64_t{1} << 53) + 1;
    // The first frame set's stamps lie UINT64_MAX apart, which a signed 64-bit difference would
    // turn into -1.
    const std::vector<FrameTimestamp> stamps = {
        {big, 0, 1, 0}, {big, 1, 1, UINT64_MAX}, {big + 1, 0, 2, UINT64_MAX}, {big + 1, 1, 2, UINT64_MAX},
        {INT64_MAX, 0, 3, 5}, {INT64_MAX, 1, 3, 5}};
    std::vector<FileRemark> notes;
    const RecordingTiming timing = timingOf(stamps, 2, notes);
    EXPECT_EQ(timing.frames, (std::vector<int64_t>{big, big + 1, INT64_MAX}));
    EXPECT_EQ(timing.startNs, uint64_t{0});
    ASSERT_TRUE(timing.spread);
    // Through a double, 2^53 + 1 would come back as 2^53, so this and the list of frames hold only
    // if the numbers stay integers.
    EXPECT_EQ(timing.spread->maxFrame, big);
    EXPECT_DOUBLE_EQ(timing.spread->maxUs, static_cast<double>(UINT64_MAX) / 1e3);
}

} // namespace
