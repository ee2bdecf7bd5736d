/*
 * Needs only the two end times and the count.
 */
#include "base/event_rate.h"

std::optional<double> ratePerSecond(const std::deque<std::chrono::steady_clock::time_point>& times)
{
    if (times.size() < 2)
        return std::nullopt;
    const std::chrono::duration<double> span = times.back() - times.front();
    if (span.count() <= 0)
        return std::nullopt;
    // Five times spanning 2 s hold four intervals: 2.0 per second.
    return static_cast<double>(times.size() - 1) / span.count();
}
