/*
 * Turns loose time stamp lines into the time facts of a recording. timingOf first has groupByFrame
 * sort the lines into a map by frame number, with one slot per sensor; timeFrameSets and
 * learnMisses then each walk that map in ascending order and fill different fields of the same
 * RecordingTiming. Intervals, duration and rate rest on sensor 0 alone, while spreads and misses
 * use the other sensors' stamps too. Oddities in the lines do not stop the work: they are added to
 * notes, and a fact that cannot be told stays unset.
 */
#include "timing_statistics.h"

#include <algorithm>
#include <map>
#include <optional>

#include "index_pattern.h"

namespace {

// One frame set's stamps, by sensor.
struct FrameSetStamps {
    // Has one slot per sensor of the rig once groupByFrame has filed a line here; an empty slot
    // means that sensor's line is absent.
    std::vector<std::optional<FrameTimestamp>> bySensor;
    bool duplicated = false;
};

using StampsByFrame = std::map<int64_t, FrameSetStamps>;

StampsByFrame groupByFrame(const std::vector<FrameTimestamp>& stamps, int sensors, std::vector<FileRemark>& notes)
{
    StampsByFrame frames;
    int64_t outOfRig = 0;
    for (const FrameTimestamp& stamp : stamps) {
        // This check comes before the map is touched, so each entry holds at least one stamp and
        // has a slot 0, which timeFrameSets reads unasked. It also keeps frame numbers at 1 or
        // above, which lets learnMisses use 0 for "none yet".
        if (stamp.sensor < 0 || stamp.sensor >= sensors || stamp.frame < 1) {
            ++outOfRig;
            continue;
        }
        FrameSetStamps& frame = frames[stamp.frame];
        // Changes the size only on the frame set's first line; later calls leave the filled slots
        // alone.
        frame.bySensor.resize(static_cast<size_t>(sensors));
        std::optional<FrameTimestamp>& slot = frame.bySensor[static_cast<size_t>(stamp.sensor)];
        if (slot)
            frame.duplicated = true;
        slot = stamp;
    }
    if (outOfRig > 0)
        notes.push_back({kTimestampsFileName, std::to_string(outOfRig) +
                                                  " of its lines name no frame set or sensor of this rig"});
    // Counts frame sets, not lines: a sensor listed three times in one frame set adds 1.
    int64_t duplicated = 0;
    for (const auto& entry : frames)
        duplicated += entry.second.duplicated ? 1 : 0;
    if (duplicated > 0)
        notes.push_back({kTimestampsFileName, std::to_string(duplicated) +
                                                  " frame sets have a sensor's line twice; the last one counts"});
    return frames;
}

bool complete(const FrameSetStamps& frame)
{
    return std::all_of(frame.bySensor.begin(), frame.bySensor.end(),
                       [](const std::optional<FrameTimestamp>& stamp) { return stamp.has_value(); });
}

// The missed frame sets, fed to the index pattern as the capture feeds it:
// every frame set in order, the indices of its sensors in sensor order. Only
// frame sets with a line for every sensor can be fed; the last frame set of
// a killed capture may lack some. A frame set before the last without its
// lines would look like a missed one: the count is then unknown.
void learnMisses(const StampsByFrame& frames, RecordingTiming& timing, std::vector<FileRemark>& notes)
{
    IndexPattern pattern;
    std::vector<int64_t> observedFrames; // frame number of each frame set observed, from 0
    std::vector<int32_t> indices;
    std::vector<MissedGap> gaps;
    int64_t unfed = 0;
    const int64_t lastFrame = frames.empty() ? 0 : frames.rbegin()->first;
    int64_t previousFrame = 0;
    for (const auto& [frame, stamps] : frames) {
        // Counts places, not frame sets: going from frame 4 to frame 7 adds 1, although two are
        // absent.
        if (previousFrame != 0 && frame != previousFrame + 1)
            ++unfed; // frame sets with no line at all in between
        previousFrame = frame;
        if (!complete(stamps)) {
            // An incomplete last frame set is left out without making the count unknown.
            if (frame != lastFrame)
                ++unfed;
            continue;
        }
        indices.clear();
        for (const std::optional<FrameTimestamp>& stamp : stamps.bySensor)
            indices.push_back(stamp->index);
        // Must come before observe, so that a gap lying before this very frame set finds its
        // number in the list.
        observedFrames.push_back(frame);
        for (const IndexPattern::Gap& gap : pattern.observe(indices).gaps) {
            // The pattern names a frame set by its position among those fed, counted from 1. If
            // the first one fed was frame 5, position 3 is index 2, frame 7.
            const size_t at = static_cast<size_t>(gap.beforeFrameSet - 1);
            gaps.push_back({at < observedFrames.size() ? observedFrames[at] : frame, gap.missed});
        }
    }
    if (unfed > 0)
        notes.push_back({kTimestampsFileName, "lines of frame sets before the last are missing (" +
                                                  std::to_string(unfed) +
                                                  (unfed == 1 ? " place" : " places") +
                                                  "): missed frame sets are unknown"});
    // Leaves both missed and gaps unset, so a reader can tell "unknown" from a count of 0.
    if (!pattern.known() || unfed > 0)
        return;
    timing.missed = pattern.missedTotal();
    // Largest gaps first; equal ones keep the order in which the pattern reported them.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const MissedGap& a, const MissedGap& b) { return a.missed > b.missed; });
    timing.gaps = std::move(gaps);
}

void timeFrameSets(const StampsByFrame& frames, RecordingTiming& timing, std::vector<FileRemark>& notes)
{
    std::optional<uint64_t> firstNs;
    std::optional<uint64_t> previousNs;
    uint64_t lastNs = 0;
    std::vector<double> intervals;
    std::vector<double> spreads;
    int64_t wentBack = 0;
    int64_t firstBack = 0;
    for (const auto& [frame, stamps] : frames) {
        const std::optional<FrameTimestamp>& sensor0 = stamps.bySensor[0];
        std::optional<double> interval;
        if (sensor0) {
            const uint64_t ns = sensor0->timeNs;
            if (!firstNs)
                firstNs = ns;
            if (previousNs) {
                // The stamps are unsigned, so subtracting without this test would wrap to a huge
                // interval. An equal stamp gets no interval either and is counted with those that
                // go back.
                if (ns > *previousNs) {
                    interval = static_cast<double>(ns - *previousNs) / 1e6;
                    intervals.push_back(*interval);
                    // The strict comparison keeps the earliest frame set when several share the
                    // longest interval.
                    if (!timing.maxIntervalMs || *interval > *timing.maxIntervalMs) {
                        timing.maxIntervalMs = interval;
                        timing.maxIntervalFrame = frame;
                    }
                } else if (wentBack++ == 0) {
                    firstBack = frame;
                }
            }
            // Moves on even after a step back: times of 100, 90 and 110 ms give one interval, 20
            // ms. Where sensor 0 has no line, the older time stays and the next interval spans the
            // hole.
            previousNs = ns;
            lastNs = ns;
            ++timing.timedFrameSets;
        }
        std::optional<double> spread;
        uint64_t low = UINT64_MAX;
        uint64_t high = 0;
        int timed = 0;
        for (const std::optional<FrameTimestamp>& stamp : stamps.bySensor) {
            if (!stamp)
                continue;
            low = std::min(low, stamp->timeNs);
            high = std::max(high, stamp->timeNs);
            ++timed;
        }
        // A spread needs two stamps: 1000000 and 1012000 ns give 12 us. A rig with one sensor
        // therefore never gets one.
        if (timed >= 2 && stamps.bySensor.size() >= 2) {
            spread = static_cast<double>(high - low) / 1e3;
            spreads.push_back(*spread);
            if (!timing.spread || *spread > timing.spread->maxUs)
                timing.spread = SpreadStatistics{0, *spread, frame};
        }
        // The three lists grow together, one entry per frame set, so an index means the same frame
        // set in each; absent values are stored as empty.
        timing.frames.push_back(frame);
        timing.intervalMs.push_back(interval);
        timing.spreadUs.push_back(spread);
    }
    if (wentBack > 0)
        notes.push_back({kTimestampsFileName, "sensor 0's time goes back " + std::to_string(wentBack) +
                                                  (wentBack == 1 ? " time" : " times") + ", first at frame set " +
                                                  std::to_string(firstBack)});
    if (firstNs)
        timing.startNs = *firstNs;
    if (firstNs && lastNs > *firstNs) {
        timing.durationS = static_cast<double>(lastNs - *firstNs) / 1e9;
        // n stamps enclose n - 1 intervals: 31 timed frame sets over 1 s make 30 per second.
        timing.rateFps = static_cast<double>(timing.timedFrameSets - 1) / *timing.durationS;
    }
    // medianOf reorders its argument, so it gets the local list and timing.intervalMs keeps its
    // frame order.
    if (!intervals.empty())
        timing.medianIntervalMs = medianOf(intervals);
    if (timing.spread)
        timing.spread->medianUs = medianOf(spreads);
}

} // namespace

double medianOf(std::vector<double>& values)
{
    // nth_element puts the upper middle value in place with nothing larger before it, so for an
    // even count the lower middle is the maximum of the front part. 40, 10, 30, 20 give upper 30,
    // lower 20 and median 25.
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<long>(middle));
    return (lower + upper) / 2;
}

RecordingTiming timingOf(const std::vector<FrameTimestamp>& stamps, int sensors, std::vector<FileRemark>& notes)
{
    RecordingTiming timing;
    const StampsByFrame frames = groupByFrame(stamps, sensors, notes);
    timeFrameSets(frames, timing, notes);
    learnMisses(frames, timing, notes);
    return timing;
}
