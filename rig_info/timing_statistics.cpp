#include "timing_statistics.h"

#include <algorithm>
#include <optional>

#include "recording/index_pattern.h"

TimestampCollector::TimestampCollector(int sensors, int64_t lastFrame, bool series)
    : sensors_(static_cast<size_t>(std::clamp(sensors, 1, kMaxSensors))),
      lastFrame_(lastFrame),
      series_(series),
      allSensors_((uint32_t{1} << sensors_) - 1)
{
}

namespace {

// The range of frame numbers kept in place grows over a frame set that lies
// not too far beyond it: half again and a little more each time, so that a
// recording read in any order costs a few moves of its arrays, and a lone
// frame number far out costs one frame set's memory, not its number's.
constexpr size_t kRangeSlack = 1024;

// The median of values (not empty), which are reordered, each shown as
// `scale` of its unit: the middle one, or the mean of the middle two.
double medianIn(std::vector<uint64_t>::iterator first, std::vector<uint64_t>::iterator last, double scale)
{
    const size_t count = static_cast<size_t>(last - first);
    const auto middle = first + static_cast<long>(count / 2);
    std::nth_element(first, middle, last);
    const double upper = static_cast<double>(*middle) / scale;
    if (count % 2 == 1)
        return upper;
    const double lower = static_cast<double>(*std::max_element(first, middle)) / scale;
    return (lower + upper) / 2;
}

} // namespace

void TimestampCollector::reserveFrames(int64_t frames)
{
    if (frames > 0 && static_cast<uint64_t>(frames) > range())
        grow(frames, true);
}

void TimestampCollector::grow(int64_t frame, bool exactly)
{
    const size_t wanted =
        exactly ? static_cast<size_t>(frame) : std::max(static_cast<size_t>(frame), range() + range() / 2 + kRangeSlack);
    // Exactly the room asked for, not the double a vector would take.
    const auto growTo = [wanted](auto& values, auto fill) {
        values.reserve(wanted);
        values.resize(wanted, fill);
    };
    growTo(times0_, uint64_t{0});
    growTo(lowest_, UINT64_MAX);
    growTo(highest_, uint64_t{0});
    growTo(indices0_, int32_t{0});
    growTo(masks_, uint32_t{0});
    // What was kept apart and now lies in the range moves in.
    const auto end = apart_.upper_bound(static_cast<int64_t>(wanted));
    for (auto it = apart_.begin(); it != end; ++it) {
        const size_t at = static_cast<size_t>(it->first - 1);
        times0_[at] = it->second.time0;
        lowest_[at] = it->second.lowest;
        highest_[at] = it->second.highest;
        indices0_[at] = it->second.index0;
        masks_[at] = it->second.mask;
    }
    apart_.erase(apart_.begin(), end);
}

void TimestampCollector::addTo(uint64_t& time0, uint64_t& lowest, uint64_t& highest, int32_t& index0,
                               uint32_t& mask, const FrameTimestamp& stamp)
{
    const uint32_t bit = uint32_t{1} << stamp.sensor;
    if ((mask & ~kDuplicated) == 0)
        ++frameSets_;
    if (mask & bit)
        mask |= kDuplicated;
    mask |= bit;
    if (stamp.sensor == 0) {
        time0 = stamp.timeNs;
        index0 = stamp.index;
    }
    lowest = std::min(lowest, stamp.timeNs);
    highest = std::max(highest, stamp.timeNs);
}

void TimestampCollector::add(const FrameTimestamp& stamp)
{
    if (stamp.frame > lastFrame_)
        return; // in flight: its files were not there yet
    if (stamp.sensor < 0 || static_cast<size_t>(stamp.sensor) >= sensors_ || stamp.frame < 1) {
        ++outOfRig_;
        return;
    }
    const uint64_t frame = static_cast<uint64_t>(stamp.frame);
    if (frame > range() && frame <= 2 * static_cast<uint64_t>(range()) + kRangeSlack)
        grow(stamp.frame);
    if (frame > range()) {
        FrameSet& kept = apart_[stamp.frame];
        addTo(kept.time0, kept.lowest, kept.highest, kept.index0, kept.mask, stamp);
        return;
    }
    const size_t at = static_cast<size_t>(frame - 1);
    addTo(times0_[at], lowest_[at], highest_[at], indices0_[at], masks_[at], stamp);
}

template <typename Visit>
void TimestampCollector::inFrameOrder(Visit visit) const
{
    for (size_t at = 0; at < range(); ++at)
        if (masks_[at] != 0)
            visit(static_cast<int64_t>(at + 1), FrameSet{times0_[at], lowest_[at], highest_[at], indices0_[at],
                                                           masks_[at]});
    for (const auto& [frame, kept] : apart_)
        visit(frame, kept);
}

// The missed frame sets, fed to the index pattern as the capture feeds it:
// every frame set in order, by sensor 0's index, which is all the pattern
// counts by. Only frame sets with a line for every sensor can be fed; the
// last frame set of a killed capture may lack some. A frame set before the
// last without its lines would look like a missed one: the count is then
// unknown.
void TimestampCollector::learnMisses(RecordingTiming& timing, std::vector<FileRemark>& notes) const
{
    IndexPattern pattern;
    // A count is given only when the observed frame sets follow one another
    // without a hole, so the n-th observed one (from 1) is the first one's
    // frame number plus n - 1.
    int64_t firstObserved = 0;
    std::vector<int32_t> indices(1);
    std::vector<MissedGap> gaps;
    int64_t unfed = 0;
    int64_t lastFrame = 0;
    inFrameOrder([&](int64_t frame, const FrameSet&) { lastFrame = frame; });
    int64_t previousFrame = 0;
    int64_t observed = 0;
    inFrameOrder([&](int64_t frame, const FrameSet& set) {
        if (previousFrame != 0 && frame != previousFrame + 1)
            ++unfed; // frame sets with no line at all in between
        previousFrame = frame;
        if ((set.mask & ~kDuplicated) != allSensors_) {
            if (frame != lastFrame)
                ++unfed;
            return;
        }
        indices[0] = set.index0;
        if (observed++ == 0)
            firstObserved = frame;
        for (const IndexPattern::Gap& gap : pattern.observe(indices).gaps)
            gaps.push_back({firstObserved + gap.beforeFrameSet - 1, gap.missed});
    });
    if (unfed > 0)
        notes.push_back({kTimestampsFileName, "lines of frame sets before the last are missing (" +
                                                  std::to_string(unfed) +
                                                  (unfed == 1 ? " place" : " places") +
                                                  "): missed frame sets are unknown"});
    if (!pattern.known() || unfed > 0)
        return;
    timing.missed = pattern.missedTotal();
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const MissedGap& a, const MissedGap& b) { return a.missed > b.missed; });
    timing.gaps = std::move(gaps);
}

void TimestampCollector::timeFrameSets(RecordingTiming& timing, std::vector<FileRemark>& notes)
{
    std::optional<uint64_t> firstNs;
    std::optional<uint64_t> previousNs;
    uint64_t lastNs = 0;
    uint64_t maxIntervalNs = 0;
    uint64_t maxSpreadNs = 0;
    // The intervals and spreads in nanoseconds, for their medians: in the
    // arrays of the highest and lowest time stamps, from their start, as
    // each frame set is done with (the n-th value lies at or before the
    // n-th frame set's place). Those kept apart follow all of them.
    size_t intervals = 0;
    size_t spreads = 0;
    std::vector<uint64_t> apartIntervals;
    std::vector<uint64_t> apartSpreads;
    if (series_) {
        timing.frames.reserve(frameSets_);
        timing.intervalMs.reserve(frameSets_);
        timing.spreadUs.reserve(frameSets_);
    }
    int64_t wentBack = 0;
    int64_t firstBack = 0;
    const auto keep = [&](std::vector<uint64_t>& inRange, size_t& count, std::vector<uint64_t>& apart,
                          int64_t frame, uint64_t value) {
        if (static_cast<uint64_t>(frame) <= range())
            inRange[count++] = value;
        else
            apart.push_back(value);
    };
    inFrameOrder([&](int64_t frame, const FrameSet& set) {
        std::optional<double> interval;
        if (set.mask & 1u) {
            const uint64_t ns = set.time0;
            if (!firstNs)
                firstNs = ns;
            if (previousNs) {
                if (ns > *previousNs) {
                    const uint64_t step = ns - *previousNs;
                    interval = static_cast<double>(step) / 1e6;
                    if (!timing.maxIntervalMs || step > maxIntervalNs) {
                        maxIntervalNs = step;
                        timing.maxIntervalMs = interval;
                        timing.maxIntervalFrame = frame;
                    }
                    keep(highest_, intervals, apartIntervals, frame, step);
                } else if (wentBack++ == 0) {
                    firstBack = frame;
                }
            }
            previousNs = ns;
            lastNs = ns;
            ++timing.timedFrameSets;
        }
        std::optional<double> spread;
        const uint32_t sensors = set.mask & ~kDuplicated;
        if ((sensors & (sensors - 1)) != 0) { // lines of two sensors at least
            const uint64_t width = set.highest - set.lowest;
            spread = static_cast<double>(width) / 1e3;
            if (!timing.spread || width > maxSpreadNs) {
                maxSpreadNs = width;
                timing.spread = SpreadStatistics{0, *spread, frame};
            }
            keep(lowest_, spreads, apartSpreads, frame, width);
        }
        if (series_) {
            timing.frames.push_back(frame);
            timing.intervalMs.push_back(interval);
            timing.spreadUs.push_back(spread);
        }
    });
    if (wentBack > 0)
        notes.push_back({kTimestampsFileName, "sensor 0's time goes back " + std::to_string(wentBack) +
                                                  (wentBack == 1 ? " time" : " times") + ", first at frame set " +
                                                  std::to_string(firstBack)});
    timing.startNs = firstNs;
    if (firstNs && lastNs > *firstNs) {
        timing.durationS = static_cast<double>(lastNs - *firstNs) / 1e9;
        timing.rateFps = static_cast<double>(timing.timedFrameSets - 1) / *timing.durationS;
    }
    medians_ = Medians{intervals, spreads, std::move(apartIntervals), std::move(apartSpreads)};
}

void TimestampCollector::takeMedians(RecordingTiming& timing)
{
    // The values of the range and those kept apart, side by side.
    const auto median = [](std::vector<uint64_t>& inRange, size_t count, std::vector<uint64_t>& apart,
                           double scale) {
        inRange.resize(count);
        inRange.insert(inRange.end(), apart.begin(), apart.end());
        return medianIn(inRange.begin(), inRange.end(), scale);
    };
    if (medians_.intervals + medians_.apartIntervals.size() > 0)
        timing.medianIntervalMs = median(highest_, medians_.intervals, medians_.apartIntervals, 1e6);
    if (timing.spread)
        timing.spread->medianUs = median(lowest_, medians_.spreads, medians_.apartSpreads, 1e3);
}

RecordingTiming TimestampCollector::timing(std::vector<FileRemark>& notes)
{
    if (outOfRig_ > 0)
        notes.push_back({kTimestampsFileName, std::to_string(outOfRig_) +
                                                  " of its lines name no frame set or sensor of this rig"});
    int64_t duplicated = 0;
    inFrameOrder([&](int64_t, const FrameSet& set) { duplicated += (set.mask & kDuplicated) != 0 ? 1 : 0; });
    if (duplicated > 0)
        notes.push_back({kTimestampsFileName, std::to_string(duplicated) +
                                                  " frame sets have a sensor's line twice; the last one counts"});
    RecordingTiming timing;
    // Timing the frame sets leaves the values of the medians in the arrays
    // of the lowest and highest time stamps, which the misses do not read.
    timeFrameSets(timing, notes);
    learnMisses(timing, notes);
    takeMedians(timing);

    std::vector<uint64_t>().swap(times0_);
    std::vector<uint64_t>().swap(lowest_);
    std::vector<uint64_t>().swap(highest_);
    std::vector<int32_t>().swap(indices0_);
    std::vector<uint32_t>().swap(masks_);
    apart_.clear();
    return timing;
}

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
    TimestampCollector collector(sensors);
    for (const FrameTimestamp& stamp : stamps)
        collector.add(stamp);
    return collector.timing(notes);
}
