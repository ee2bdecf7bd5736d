// The video's frame rate: the median interval between frame sets.
#include <gtest/gtest.h>

#include "frame_rate.h"

namespace {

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
            ASSERT_EQ(fps.has_value(), c.fps.has_value()) << c.name;
            if (fps) {
                EXPECT_NEAR(*fps, *c.fps, 1e-9 * *c.fps) << c.name << ", " << sensors << " sensors";
            }
        }
    }
}

} // namespace
