#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "geometry/cylinder.h"
#include "geometry/lens_model.h"
#include "sim/builtin_rigs.h"
#include "sim/rig_renderer.h"
#include "sim/scene.h"

namespace {

// Pixels whose ray is exactly known: compare the mosaic value with the scene.
TEST(RigRenderer, RawPixelsShowTheSceneThroughTheCalibration)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const morvex::RigRenderer renderer(rig);
    cv::Mat raw(rig.height, rig.width, CV_8UC1);
    const int sensor = 1;
    renderer.renderRaw(sensor, 3, raw);
    const auto& cal = rig.sensors[sensor];
    const morvex::Camera camera(cal.D, cal.K, cal.R, cal.T);
    int checked = 0;
    for (int y = 11; y < rig.height; y += 57) {
        for (int x = 8; x < rig.width; x += 61) {
            std::array<double, 3> origin, direction;
            double theta, v;
            if (!camera.backProject({double(x), double(y)}, origin, direction))
                continue;
            ASSERT_TRUE(morvex::intersectCylinder(origin, direction, rig.stitchingRadius, theta, v));
            const morvex::Rgb c = morvex::sceneAt(theta, v, 3);
            const morvex::MosaicChannel ch = morvex::mosaicChannelAt(y, x);
            const float expected = ch == morvex::MosaicChannel::Red     ? c.r
                                   : ch == morvex::MosaicChannel::Green ? c.g
                                                                        : c.b;
            EXPECT_NEAR(raw.at<uint8_t>(y, x), expected, 0.51) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

// A frame set re-renders the moving object wherever it is, including in
// tiles that straddle theta = +-pi, and leaves the still scene elsewhere.
TEST(RigRenderer, FramesDifferOnlyWhereTheObjectIsOrWas)
{
    morvex::RigDescription rig = morvex::defaultRig();
    rig.color = 0;
    const morvex::RigRenderer renderer(rig);
    // Frame 45 puts the object at theta = pi, seen by sensors 2 and 3.
    ASSERT_NEAR(std::fabs(morvex::movingObjectAt(45).theta), 3.14159, 1e-3);
    for (int sensor : {2, 3}) {
        cv::Mat a(rig.height, rig.width, CV_8UC1), b(rig.height, rig.width, CV_8UC1);
        renderer.renderRaw(sensor, 45, a);
        renderer.renderRaw(sensor, 0, b); // object far away, at theta = 0
        const int changed = cv::countNonZero(a != b);
        EXPECT_GT(changed, 500) << "sensor " << sensor;
        EXPECT_LT(changed, rig.width * rig.height / 4) << "sensor " << sensor;
    }
}

TEST(RigRenderer, WritesIntoPaddedViewsWithoutTouchingThePadding)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const morvex::RigRenderer renderer(rig);
    cv::Mat buffer(rig.height, rig.width + 16, CV_8UC1, cv::Scalar(77));
    cv::Mat view = buffer.colRange(0, rig.width);
    const uchar* before = view.data;
    renderer.renderRaw(0, 0, view);
    EXPECT_EQ(view.data, before);
    EXPECT_EQ(cv::countNonZero(buffer.colRange(rig.width, rig.width + 16) != 77), 0);
}

TEST(RigRenderer, MarksCornersBeyondTheLensModelInvalid)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const morvex::RigRenderer renderer(rig);
    // Sensor 2's wide corners lie past the fold of its distortion polynomial.
    const cv::Mat& valid = renderer.validMask(2);
    EXPECT_EQ(valid.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(valid.at<uint8_t>(240, 376), 255);
    EXPECT_GT(cv::countNonZero(valid), rig.width * rig.height * 9 / 10);
}

} // namespace
