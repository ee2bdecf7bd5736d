// The video's frame rate: the median interval between frame sets.
#include <gtest/gtest.h>

#include "frame_rate.h"

namespace {

// Each frame set is pushed from its highest sensor down, sensor k lying k * 1000 ns after sensor
// 0. With 3 sensors, {2, 40000000} becomes 40002000, 40001000 and 40000000, so neighbouring lines
// need not be neighbouring frame sets.
std::vector<FrameTimestamp> frameTimes(const std::vector<std::pair<int64_t, uint64_t>>& frames, int sensors = 1)
{
    std::vector<FrameTimestamp> stamps;
    for (const auto& [frame, time] : frames)
        for (int k = sensors - 1; k >= 0; --k)
            stamps.push_back({frame, k, 0, time + static_cast<uint64_t>(k) * 1000});
    return stamps;
}

TEST(FrameRate, MedianIntervalBetweenFollowingFrameSets)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, uint64_t>> frames;
        int64_t frameCount;
        std::optional<double> fps;
    };
    // "with gaps" has intervals of 5, 5, 40 and 5 ms: the median 5 ms gives 200. "even count
    // averages" has 10 and 20 ms, whose mean of 15 ms is the median. In "beyond the video ignored"
    // a frameCount of 2 leaves only the first 100 ms interval.
    const Case cases[] = {
        {"regular", {{1, 0}, {2, 40000000}, {3, 80000000}, {4, 120000000}}, 4, 25.0},
        // Missed frame sets make long intervals; the median does not see them.
        {"with gaps", {{1, 0}, {2, 5000000}, {3, 10000000}, {4, 50000000}, {5, 55000000}}, 5, 200.0},
        {"even count averages", {{1, 0}, {2, 10000000}, {3, 30000000}}, 3, 1e9 / 15000000.0},
        {"beyond the video ignored", {{1, 0}, {2, 100000000}, {3, 100000001}, {4, 100000002}}, 2, 10.0},
        {"frame sets not following", {{1, 0}, {3, 80000000}}, 3, std::nullopt},
        {"one frame set", {{1, 0}}, 1, std::nullopt},
        {"time standing still", {{1, 5}, {2, 5}, {3, 5}}, 3, std::nullopt},
        {"none", {}, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        for (int sensors : {1, 3}) {
            const std::optional<double> fps = framesPerSecondOf(frameTimes(c.frames, sensors), c.frameCount);
            // Stops here on a mismatch, since *c.fps below must not be read when the case expects
            // no rate.
            ASSERT_EQ(fps.has_value(), c.fps.has_value()) << c.name;
            if (fps) {
                EXPECT_NEAR(*fps, *c.fps, 1e-9 * *c.fps) << c.name << ", " << sensors << " sensors";
            }
        }
    }
}

TEST(FrameRate, StampsTooCloseOrTooFarApartGiveARateNoEncoderTakes)
{
    struct Case {
        const char* name;
        uint64_t periodNs;
        double fps;
        bool usable;
    };
    // Both bounds are inclusive: 1 ms gives 1000 and 10 s gives 0.1, and one nanosecond beyond
    // either is refused.
    const Case cases[] = {
        {"1 ns apart", 1, 1e9, false},
        {"just under 1 ms apart", 999999, 1e9 / 999999.0, false},
        {"1 ms apart", 1000000, 1000.0, true},
        {"40 ms apart", 40000000, 25.0, true},
        {"10 s apart", 10000000000, 0.1, true},
        {"just over 10 s apart", 10000000001, 1e9 / 10000000001.0, false},
        {"1000 s apart", 1000000000000, 0.001, false},
    };
    for (const Case& c : cases) {
        const std::optional<double> fps =
            framesPerSecondOf(frameTimes({{1, 0}, {2, c.periodNs}, {3, 2 * c.periodNs}}, 2), 3);
        ASSERT_TRUE(fps.has_value()) << c.name;
        // A period of 10 s and one 1 ns longer differ by only 1e-10 of the rate, so the tolerance
        // has to be finer than that.
        EXPECT_NEAR(*fps, c.fps, 1e-12 * c.fps) << c.name;
        EXPECT_EQ(usableFramesPerSecond(*fps), c.usable) << c.name;
    }
    EXPECT_TRUE(usableFramesPerSecond(kDefaultFramesPerSecond));
}

} // namespace
