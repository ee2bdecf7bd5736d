// Demosaicing of the R G / G B mosaic into R, G, B bytes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "imaging/processing.h"
#include "sim/rig_renderer.h"

namespace morvex {
namespace {

// A mosaic that samples one flat colour the way the rig's sensors do.
cv::Mat flatMosaic(cv::Size size, cv::Vec3b rgb)
{
    cv::Mat mosaic(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            switch (mosaicChannelAt(y, x)) {
            case MosaicChannel::Red:
                mosaic.at<uchar>(y, x) = rgb[0];
                break;
            case MosaicChannel::Green:
                mosaic.at<uchar>(y, x) = rgb[1];
                break;
            default:
                mosaic.at<uchar>(y, x) = rgb[2];
            }
        }
    }
    return mosaic;
}

// Every pixel, borders included, comes out as the flat colour in R, G, B
// order, for OpenCV's interpolation and for the small mosaics it cannot
// handle, odd sizes included.
TEST(Debayer, FlatColourComesOutInRgbOrder)
{
    const cv::Vec3b colours[] = {{200, 100, 30}, {10, 240, 90}, {0, 0, 255}};
    const cv::Size sizes[] = {{752, 480}, {7, 5}, {3, 3}, {2, 2}, {3, 2}, {2, 5}};
    for (const cv::Vec3b& colour : colours) {
        for (const cv::Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << "colour " << colour << " size " << size);
            cv::Mat rgb;
            debayerToRgb(flatMosaic(size, colour), rgb);
            ASSERT_EQ(rgb.type(), CV_8UC3);
            ASSERT_EQ(rgb.size(), size);
            cv::Mat expected(size, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
            EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0.0);
        }
    }
}

// A view over someone else's buffer (a record's pixels, rows padded) is
// written in place.
TEST(Debayer, WritesIntoAPaddedViewInPlace)
{
    const cv::Size size(8, 6);
    std::vector<uchar> buffer(static_cast<size_t>(size.height) * 40, 0xEE);
    cv::Mat view(size, CV_8UC3, buffer.data(), 40);
    debayerToRgb(flatMosaic(size, {50, 60, 70}), view);
    EXPECT_EQ(view.data, buffer.data());
    EXPECT_EQ(view.at<cv::Vec3b>(5, 7), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(buffer[24], 0xEE) << "padding after a row must stay untouched";
}

// Detail that differs between the channels stays with its channel: a red
// stripe pattern must not leak into blue.
TEST(Debayer, ChannelsStaySeparate)
{
    cv::Mat mosaic = flatMosaic({16, 16}, {0, 0, 0});
    for (int y = 0; y < 16; y += 2)
        for (int x = 0; x < 16; x += 2)
            mosaic.at<uchar>(y, x) = 255; // every red sample
    cv::Mat rgb;
    debayerToRgb(mosaic, rgb);
    std::vector<cv::Mat> channels;
    cv::split(rgb, channels);
    EXPECT_EQ(cv::countNonZero(channels[1]), 0);
    EXPECT_EQ(cv::countNonZero(channels[2]), 0);
    EXPECT_EQ(cv::countNonZero(channels[0] != 255), 0);
}

} // namespace
} // namespace morvex
