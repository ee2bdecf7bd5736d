#include "runtime/frame_period.h"

#include <cmath>

namespace morvex {

namespace {

// kLongestFramePeriod as a double: 2^63 - 1 has no double, and the
// conversion rounds it up to 2^63, which is exactly one tick beyond.
double ticksBeyondTheLongestPeriod()
{
    return static_cast<double>(kLongestFramePeriod.count());
}

} // namespace

std::optional<PacingClock::duration> framePeriodOf(double fps)
{
    if (!(fps > 0.0))
        return std::nullopt;
    const double ticks = 1e9 / fps;
    // The largest double below 2^63 is 2^63 - 1024: every period that passes
    // this test rounds to a tick count that fits, and none that fails it does.
    if (!(ticks < ticksBeyondTheLongestPeriod()))
        return std::nullopt;
    const long long rounded = std::llround(ticks);
    return PacingClock::duration(rounded > 0 ? rounded : 1);
}

double lowestPacedFps()
{
    return 1e9 / ticksBeyondTheLongestPeriod();
}

} // namespace morvex
