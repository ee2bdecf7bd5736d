// The frame period of a MORVEX_SIM_FPS rate in ticks of the pacing clock:
// every rate whose period the clock can hold gets it, rounded to whole
// nanoseconds; a rate whose period would overflow the clock gets none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/frame_period.h"

namespace {

TEST(FramePeriod, LongestPeriodIsTheClocksRange)
{
    EXPECT_EQ(morvex::kLongestFramePeriod.count(), std::numeric_limits<int64_t>::max());
    // 1e9 / 2^63 is 1953125 / 2^54: a double, exactly.
    EXPECT_EQ(morvex::lowestPacedFps(), std::ldexp(1953125.0, -54));
}

TEST(FramePeriod, RatesAtTheEdgesOfTheClock)
{
    const double lowest = morvex::lowestPacedFps();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double fps;
        std::optional<int64_t> periodNs;
    };
    const Case cases[] = {
        {"no rate", 0.0, std::nullopt},
        {"a negative rate", -1.0, std::nullopt},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"the smallest positive double", std::numeric_limits<double>::denorm_min(), std::nullopt},
        {"1e-10: 1e19 ns", 1e-10, std::nullopt},
        {"the lowest rate: exactly 2^63 ns", lowest, std::nullopt},
        // The next double up: its period rounds to the largest double below 2^63.
        {"just above the lowest rate", std::nextafter(lowest, infinity), INT64_C(9223372036854774784)},
        {"1e-9: 1e18 ns", 1e-9, INT64_C(1000000000000000000)},
        {"one a second", 1.0, INT64_C(1000000000)},
        {"three a second: rounded down", 3.0, INT64_C(333333333)},
        {"1.5 a second: rounded up", 1.5, INT64_C(666666667)},
        {"10000 a second", 10000.0, INT64_C(100000)},
        {"beyond a tick: at least one", 3e9, INT64_C(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<morvex::PacingClock::duration> period = morvex::framePeriodOf(c.fps);
        ASSERT_EQ(period.has_value(), c.periodNs.has_value());
        if (period) {
            EXPECT_EQ(period->count(), *c.periodNs);
        }
    }
}

} // namespace
