#include "timing_statistics.h"

#include <algorithm>
#include <optional>

#include "index_pattern.h"

TimestampCollector::TimestampCollector(int sensors, int64_t lastFrame)
    : sensors_(static_cast<size_t>(std::clamp(sensors, 1, kMaxSensors))),
      lastFrame_(lastFrame),
      allSensors_((uint32_t{1} << sensors_) - 1)
{
}

size_t TimestampCollector::append(int64_t frame)
{
    frames_.push_back(frame);
    masks_.push_back(0);
    times_.resize(times_.size() + sensors_, 0);
    indices_.resize(indices_.size() + sensors_, 0);
    const size_t slot = frames_.size() - 1;
    if (!inFrameOrder_)
        slotByFrame_.emplace(frame, slot);
    return slot;
}

size_t TimestampCollector::slotOf(int64_t frame)
{
    if (!frames_.empty() && frames_.back() == frame)
        return frames_.size() - 1; // the next sensor of the same frame set: the usual case
    if (!inFrameOrder_) {
        const auto found = slotByFrame_.find(frame);
        return found != slotByFrame_.end() ? found->second : append(frame);
    }
    if (frames_.empty() || frame > frames_.back())
        return append(frame);
    const auto at = std::lower_bound(frames_.begin(), frames_.end(), frame);
    if (*at == frame)
        return static_cast<size_t>(at - frames_.begin());
    // The first line out of frame order: from now on frame sets are found
    // by their number.
    inFrameOrder_ = false;
    slotByFrame_.reserve(frames_.size() + 1);
    for (size_t slot = 0; slot < frames_.size(); ++slot)
        slotByFrame_.emplace(frames_[slot], slot);
    return append(frame);
}

void TimestampCollector::add(const FrameTimestamp& stamp)
{
    if (stamp.frame > lastFrame_)
        return; // in flight: its files were not there yet
    if (stamp.sensor < 0 || static_cast<size_t>(stamp.sensor) >= sensors_ || stamp.frame < 1) {
        ++outOfRig_;
        return;
    }
    const size_t slot = slotOf(stamp.frame);
    const uint32_t bit = uint32_t{1} << stamp.sensor;
    if (masks_[slot] & bit)
        masks_[slot] |= kDuplicated;
    masks_[slot] |= bit;
    const size_t at = slot * sensors_ + static_cast<size_t>(stamp.sensor);
    times_[at] = stamp.timeNs;
    indices_[at] = stamp.index;
}

std::vector<size_t> TimestampCollector::frameOrder() const
{
    std::vector<size_t> order(frames_.size());
    for (size_t slot = 0; slot < order.size(); ++slot)
        order[slot] = slot;
    if (!inFrameOrder_)
        std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return frames_[a] < frames_[b]; });
    return order;
}

// The missed frame sets, fed to the index pattern as the capture feeds it:
// every frame set in order, the indices of its sensors in sensor order. Only
// frame sets with a line for every sensor can be fed; the last frame set of
// a killed capture may lack some. A frame set before the last without its
// lines would look like a missed one: the count is then unknown.
void TimestampCollector::learnMisses(const std::vector<size_t>& order, RecordingTiming& timing,
                                     std::vector<FileRemark>& notes) const
{
    IndexPattern pattern;
    std::vector<int64_t> observedFrames; // frame number of each frame set observed, from 0
    std::vector<int32_t> indices;
    std::vector<MissedGap> gaps;
    int64_t unfed = 0;
    const int64_t lastFrame = order.empty() ? 0 : frames_[order.back()];
    int64_t previousFrame = 0;
    for (const size_t slot : order) {
        const int64_t frame = frames_[slot];
        if (previousFrame != 0 && frame != previousFrame + 1)
            ++unfed; // frame sets with no line at all in between
        previousFrame = frame;
        if (!complete(slot)) {
            if (frame != lastFrame)
                ++unfed;
            continue;
        }
        indices.clear();
        for (size_t sensor = 0; sensor < sensors_; ++sensor)
            indices.push_back(indexOf(slot, static_cast<int>(sensor)));
        observedFrames.push_back(frame);
        for (const IndexPattern::Gap& gap : pattern.observe(indices).gaps) {
            const size_t at = static_cast<size_t>(gap.beforeFrameSet - 1);
            gaps.push_back({at < observedFrames.size() ? observedFrames[at] : frame, gap.missed});
        }
    }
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

void TimestampCollector::timeFrameSets(const std::vector<size_t>& order, RecordingTiming& timing,
                                       std::vector<FileRemark>& notes) const
{
    std::optional<uint64_t> firstNs;
    std::optional<uint64_t> previousNs;
    uint64_t lastNs = 0;
    std::vector<double> intervals;
    std::vector<double> spreads;
    intervals.reserve(order.size());
    if (sensors_ >= 2)
        spreads.reserve(order.size());
    timing.frames.reserve(order.size());
    timing.intervalMs.reserve(order.size());
    timing.spreadUs.reserve(order.size());
    int64_t wentBack = 0;
    int64_t firstBack = 0;
    for (const size_t slot : order) {
        const int64_t frame = frames_[slot];
        std::optional<double> interval;
        if (has(slot, 0)) {
            const uint64_t ns = timeOf(slot, 0);
            if (!firstNs)
                firstNs = ns;
            if (previousNs) {
                if (ns > *previousNs) {
                    interval = static_cast<double>(ns - *previousNs) / 1e6;
                    intervals.push_back(*interval);
                    if (!timing.maxIntervalMs || *interval > *timing.maxIntervalMs) {
                        timing.maxIntervalMs = interval;
                        timing.maxIntervalFrame = frame;
                    }
                } else if (wentBack++ == 0) {
                    firstBack = frame;
                }
            }
            previousNs = ns;
            lastNs = ns;
            ++timing.timedFrameSets;
        }
        std::optional<double> spread;
        uint64_t low = UINT64_MAX;
        uint64_t high = 0;
        int timed = 0;
        for (size_t sensor = 0; sensor < sensors_; ++sensor) {
            if (!has(slot, static_cast<int>(sensor)))
                continue;
            low = std::min(low, timeOf(slot, static_cast<int>(sensor)));
            high = std::max(high, timeOf(slot, static_cast<int>(sensor)));
            ++timed;
        }
        if (timed >= 2) {
            spread = static_cast<double>(high - low) / 1e3;
            spreads.push_back(*spread);
            if (!timing.spread || *spread > timing.spread->maxUs)
                timing.spread = SpreadStatistics{0, *spread, frame};
        }
        timing.frames.push_back(frame);
        timing.intervalMs.push_back(interval);
        timing.spreadUs.push_back(spread);
    }
    if (wentBack > 0)
        notes.push_back({kTimestampsFileName, "sensor 0's time goes back " + std::to_string(wentBack) +
                                                  (wentBack == 1 ? " time" : " times") + ", first at frame set " +
                                                  std::to_string(firstBack)});
    timing.startNs = firstNs;
    if (firstNs && lastNs > *firstNs) {
        timing.durationS = static_cast<double>(lastNs - *firstNs) / 1e9;
        timing.rateFps = static_cast<double>(timing.timedFrameSets - 1) / *timing.durationS;
    }
    if (!intervals.empty())
        timing.medianIntervalMs = medianOf(intervals);
    if (timing.spread)
        timing.spread->medianUs = medianOf(spreads);
}

RecordingTiming TimestampCollector::timing(std::vector<FileRemark>& notes)
{
    if (outOfRig_ > 0)
        notes.push_back({kTimestampsFileName, std::to_string(outOfRig_) +
                                                  " of its lines name no frame set or sensor of this rig"});
    const int64_t duplicated = std::count_if(masks_.begin(), masks_.end(),
                                             [](uint32_t mask) { return (mask & kDuplicated) != 0; });
    if (duplicated > 0)
        notes.push_back({kTimestampsFileName, std::to_string(duplicated) +
                                                  " frame sets have a sensor's line twice; the last one counts"});
    RecordingTiming timing;
    const std::vector<size_t> order = frameOrder();
    timeFrameSets(order, timing, notes);
    learnMisses(order, timing, notes);

    std::unordered_map<int64_t, size_t>().swap(slotByFrame_);
    std::deque<int64_t>().swap(frames_);
    std::deque<uint32_t>().swap(masks_);
    std::deque<uint64_t>().swap(times_);
    std::deque<int32_t>().swap(indices_);
    return timing;
}

double medianOf(std::vector<double>& values)
{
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
