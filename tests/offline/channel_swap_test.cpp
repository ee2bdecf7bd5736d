// rig_develop's in-place colour swap against OpenCV's BGR to RGB conversion.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "development/channel_swap.h"

namespace {

cv::Mat randomColourImage(int rows, int cols, uint64 seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

cv::Mat swappedByOpenCv(const cv::Mat& image)
{
    cv::Mat swapped;
    cv::cvtColor(image, swapped, cv::COLOR_BGR2RGB);
    return swapped;
}

// Widths around the sixteen pixels that are swapped together, so whole
// blocks, the pixels after them and rows of fewer than a block all show;
// whole images are taken as one long run, so heights matter as well.
TEST(ChannelSwap, EveryPixelAsOpenCvSwapsIt)
{
    uint64 seed = 1;
    for (int cols : {1, 2, 5, 15, 16, 17, 31, 32, 33, 47, 752})
        for (int rows : {1, 3, 480}) {
            SCOPED_TRACE(testing::Message() << cols << " x " << rows);
            cv::Mat image = randomColourImage(rows, cols, seed++);
            const cv::Mat expected = swappedByOpenCv(image);
            swapFirstAndThirdChannels(image);
            EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
        }
}

// A window of a larger image: its rows are apart in memory, and nothing
// around it changes.
TEST(ChannelSwap, AWindowChangesOnlyItsOwnPixels)
{
    cv::Mat whole = randomColourImage(40, 70, 99);
    const cv::Mat before = whole.clone();
    const cv::Rect inside(5, 3, 37, 30);
    cv::Mat window = whole(inside);
    swapFirstAndThirdChannels(window);

    cv::Mat expected = before.clone();
    swappedByOpenCv(before(inside)).copyTo(expected(inside));
    EXPECT_EQ(cv::norm(whole, expected, cv::NORM_INF), 0.0);
}

} // namespace
