/*
 * Reduces the stamps to one time per frame number in a sorted map, collects the gaps between
 * consecutive numbers, and turns their median into a rate. A few late frames hardly move a median.
 */
#include "frame_rate.h"

#include <algorithm>
#include <map>

std::optional<double> framesPerSecondOf(const std::vector<FrameTimestamp>& stamps, int64_t frameCount)
{
    // frame number -> (sensor, time_ns) of its lowest sensor
    std::map<int64_t, std::pair<int, uint64_t>> times;
    for (const FrameTimestamp& stamp : stamps) {
        if (stamp.frame > frameCount)
            continue;
        auto [entry, added] = times.emplace(stamp.frame, std::make_pair(stamp.sensor, stamp.timeNs));
        if (!added && stamp.sensor < entry->second.first)
            entry->second = {stamp.sensor, stamp.timeNs};
    }
    std::vector<double> intervals;
    for (auto it = times.begin(); it != times.end(); ++it) {
        const auto next = std::next(it);
        // A gap in the numbering adds no interval: frames 1, 2 and 4 give only 1 to 2. Converting
        // before subtracting lets a backward step come out negative instead of wrapping.
        if (next != times.end() && next->first == it->first + 1)
            intervals.push_back(static_cast<double>(next->second.second) - static_cast<double>(it->second.second));
    }
    if (intervals.empty())
        return std::nullopt;
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    double median = *middle;
    // nth_element() left the lower half before `middle`, so its maximum is the other central
    // value: 90 ms and 110 ms give 100 ms, or 10 frames per second.
    if (intervals.size() % 2 == 0)
        median = (median + *std::max_element(intervals.begin(), middle)) / 2.0;
    if (median <= 0.0)
        return std::nullopt;
    return 1e9 / median;
}

bool usableFramesPerSecond(double framesPerSecond)
{
    return framesPerSecond >= kMinFramesPerSecond && framesPerSecond <= kMaxFramesPerSecond;
}
