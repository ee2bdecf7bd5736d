#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "geometry/vignetting.h"
#include "sim/sensor_response.h"

namespace {

// A ramp over every byte value, in an image whose width is no multiple of a
// vector register, inside a larger buffer whose padding must stay as it is.
struct PaddedRamp {
    PaddedRamp(int width, int height) : buffer(height, width + 13, CV_8UC1, cv::Scalar(201))
    {
        image = buffer.colRange(0, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    }
    cv::Mat buffer;
    cv::Mat image;
};

TEST(SensorResponse, GainAndVignettingFollowTheirFormulaAtEveryPixel)
{
    const int width = 37, height = 23;
    morvex::SensorPhotometry photometry;
    photometry.gains = {1.0, 1.7};
    photometry.vignette = 0.35;
    const morvex::SensorResponse response(photometry, 1, width, height);
    PaddedRamp ramp(width, height);
    const cv::Mat before = ramp.image.clone();
    response.apply(12, ramp.image);

    const morvex::ImageRadius radius(width, height);
    int clipped = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float factor = static_cast<float>(1.7 * (1.0 - 0.35 * radius.squared(x, y)));
            const float value = static_cast<float>(before.at<uint8_t>(y, x)) * factor;
            const int expected = std::min(255, static_cast<int>(std::lround(value)));
            clipped += expected == 255;
            ASSERT_EQ(ramp.image.at<uint8_t>(y, x), expected) << x << "," << y;
        }
    }
    EXPECT_GT(clipped, 0); // the bright end of the ramp saturates
    EXPECT_EQ(cv::countNonZero(ramp.buffer.colRange(width, width + 13) != 201), 0);
}

// The noise of a frame set: centred, of the set deviation, the same every
// time that frame set is rendered, different in another frame set and from
// row to row, and never past the image's end.
TEST(SensorResponse, NoiseIsTheSetDeviationAndAPureFunctionOfTheFrameSet)
{
    const int width = 301, height = 257; // rows start all over the noise table
    morvex::SensorPhotometry photometry;
    photometry.noise = 3.0;
    const morvex::SensorResponse response(photometry, 2, width, height);
    const auto rendered = [&](int64_t frame) {
        cv::Mat buffer(height, width + 13, CV_8UC1, cv::Scalar(128));
        cv::Mat image = buffer.colRange(0, width);
        response.apply(frame, image);
        EXPECT_EQ(cv::countNonZero(buffer.colRange(width, width + 13) != 128), 0);
        cv::Mat deviation;
        image.convertTo(deviation, CV_32F, 1.0, -128.0);
        return deviation;
    };
    const cv::Mat first = rendered(40);
    cv::Scalar mean, deviation;
    cv::meanStdDev(first, mean, deviation);
    EXPECT_NEAR(mean[0], 0.0, 0.05);
    EXPECT_NEAR(deviation[0], std::sqrt(3.0 * 3.0 + 1.0 / 12.0), 0.1); // rounding adds 1/12
    EXPECT_EQ(cv::norm(rendered(40), first, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(rendered(41), first, cv::NORM_L1), 0.0);
    EXPECT_GT(cv::norm(first.row(0), first.row(1), cv::NORM_L1), 0.0);
}

} // namespace
