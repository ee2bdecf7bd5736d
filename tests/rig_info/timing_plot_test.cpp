// The plot's axes over any frame numbers and time stamps of 64 bits: no loop
// on a value that stops changing (beyond 2^53 a double no longer tells
// neighbouring frame numbers apart), and the series still drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "timing_plot.h"

namespace {

// Facts of a recording whose timestamps.csv named these frame sets, each
// with an interval and a spread.
RecordingFacts factsOf(const std::vector<int64_t>& frames, double intervalMs, double spreadUs)
{
    RecordingFacts facts;
    facts.directory = "rec";
    facts.rigKnown = true;
    facts.sensors = 2;
    RecordingTiming timing;
    timing.startNs = 0;
    timing.frames = frames;
    for (size_t i = 0; i < frames.size(); ++i) {
        timing.intervalMs.push_back(i == 0 ? std::optional<double>() : intervalMs);
        timing.spreadUs.push_back(spreadUs);
    }
    timing.spread = SpreadStatistics{spreadUs, spreadUs, frames.front()};
    timing.missed = 1;
    timing.gaps.push_back({frames.back(), 1});
    facts.timing = timing;
    return facts;
}

int pixelsOfColour(const cv::Mat& plot, const cv::Scalar& low, const cv::Scalar& high)
{
    cv::Mat found;
    cv::inRange(plot, low, high, found);
    return cv::countNonZero(found);
}

TEST(TimingPlot, AxesOfAnyFrameNumbersAndTimesAreDrawn)
{
    const int64_t beyondDouble = (int64_t{1} << 53) + 1;
    const double largestIntervalMs = static_cast<double>(UINT64_MAX) / 1e6;
    const double largestSpreadUs = static_cast<double>(UINT64_MAX) / 1e3;
    struct Case {
        const char* what;
        std::vector<int64_t> frames;
        double intervalMs;
        double spreadUs;
    };
    const Case cases[] = {
        {"2^53 + 1 and the next ones", {beyondDouble, beyondDouble + 1, beyondDouble + 2}, 5, 2},
        {"one frame set at 2^53 + 1", {beyondDouble}, 5, 2},
        {"1 to the largest frame number", {1, 2, INT64_MAX}, 5, 2},
        {"the largest frame number alone", {INT64_MAX}, 5, 2},
        {"the two largest frame numbers", {INT64_MAX - 1, INT64_MAX}, 5, 2},
        {"the largest time stamps", {1, 2, 3}, largestIntervalMs, largestSpreadUs},
        {"no time between frame sets", {1, 2, 3}, 0, 0},
        {"the smallest steps", {1, 2, 3}, 1e-6, 1e-3},
    };
    for (const Case& c : cases) {
        const cv::Mat plot = drawTimingPlot(factsOf(c.frames, c.intervalMs, c.spreadUs));
        ASSERT_EQ(plot.cols, kPlotWidth) << c.what;
        ASSERT_EQ(plot.rows, kPlotHeight) << c.what;
        ASSERT_EQ(plot.type(), CV_8UC3) << c.what;
        // The spread in green, and the missed frame set in red.
        EXPECT_GT(pixelsOfColour(plot, cv::Scalar(20, 120, 20), cv::Scalar(60, 160, 60)), 0) << c.what;
        EXPECT_GT(pixelsOfColour(plot, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255)), 0) << c.what;
    }
}

} // namespace
