// The layout built at configure: pieces, weights and the panorama grid.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "blend_fixture.h"
#include "sim/builtin_rigs.h"

namespace {

const std::vector<int> kAllFive{0, 1, 2, 3, 4};

TEST(BlendLayout, WeightsAddUpToOneAtEveryCoveredPixel)
{
    for (int crop : {0, 1}) {
        blendtest::StitchValues values;
        values.crop = crop;
        auto layout = blendtest::layoutFor(morvex::defaultRig(), kAllFive, values);
        ASSERT_TRUE(layout);
        const morvex::PanoramaGeometry& g = layout->geometry();
        cv::Mat total = cv::Mat::zeros(g.height, g.width, CV_32SC1);
        for (const morvex::BlendPiece& piece : layout->pieces()) {
            cv::Mat w;
            piece.weights.convertTo(w, CV_32S);
            cv::Mat target = total(piece.area);
            target += w;
        }
        const cv::Mat covered = blendtest::coveredMask(*layout);
        EXPECT_EQ(cv::countNonZero((total != 256) & covered), 0) << crop;
        EXPECT_EQ(cv::countNonZero((total != 0) & ~covered), 0) << crop;
    }
}

// Sensors 2 and 3 look at +-144 degrees, across the panorama's left/right
// edge at rotation 0: each gets one piece at either edge, not the full width.
TEST(BlendLayout, SensorsAcrossTheEdgeAreSplitThere)
{
    auto layout = blendtest::layoutFor(morvex::defaultRig(), kAllFive);
    ASSERT_TRUE(layout);
    const int width = layout->geometry().width;
    std::vector<std::vector<cv::Rect>> areas(5);
    for (const morvex::BlendPiece& piece : layout->pieces())
        areas[static_cast<size_t>(piece.sensor)].push_back(piece.area);
    for (int s : {0, 1, 4})
        EXPECT_EQ(areas[static_cast<size_t>(s)].size(), 1u) << s;
    for (int s : {2, 3}) {
        const auto& a = areas[static_cast<size_t>(s)];
        ASSERT_EQ(a.size(), 2u) << s;
        const cv::Rect left = a[0].x == 0 ? a[0] : a[1];
        const cv::Rect right = a[0].x == 0 ? a[1] : a[0];
        EXPECT_EQ(left.x, 0) << s;
        EXPECT_EQ(right.x + right.width, width) << s;
        // About 100 degrees of view: well under a third of the circle.
        EXPECT_LT(left.width + right.width, width / 3) << s;
    }
    // Every sensor's region is no wider than its field of view.
    for (const morvex::BlendPiece& piece : layout->pieces())
        EXPECT_LT(piece.area.width, width / 3);
}

TEST(BlendLayout, ColumnsAndRowsFollowTheDocumentedGrid)
{
    blendtest::StitchValues values;
    values.rotation = 30;
    auto layout = blendtest::layoutFor(morvex::defaultRig(), kAllFive, values);
    ASSERT_TRUE(layout);
    const morvex::PanoramaGeometry& g = layout->geometry();
    const double pi = 3.14159265358979323846;
    EXPECT_NEAR(g.thetaOfColumn(0), -pi + pi / 6 + pi / g.width, 1e-12);
    EXPECT_NEAR(g.thetaOfColumn(g.width - 1) - g.thetaOfColumn(0), 2 * pi * (g.width - 1) / g.width, 1e-9);
    EXPECT_NEAR(g.vOfRow(1) - g.vOfRow(0), 2 * pi / g.width, 1e-12);
    EXPECT_NEAR(g.columnOfTheta(g.thetaOfColumn(17)), 17.0, 1e-9);
    EXPECT_NEAR(g.columnOfTheta(g.thetaOfColumn(17) + 2 * pi), 17.0, 1e-9);
    // The horizon lies within the rows.
    EXPECT_LT(g.vOfRow(0), 0.0);
    EXPECT_GT(g.vOfRow(g.height - 1), 0.0);
}

} // namespace
