#include <gtest/gtest.h>

#include <cmath>

#include "geometry/lens_model.h"
#include "sim/builtin_rigs.h"

using morvex::Camera;
using morvex::LensModel;
using morvex::Point2;

namespace {

// Every sensor of the default rig: undistorting a distorted point must give
// back the point, wherever the model is one-to-one.
TEST(LensModel, UndistortInvertsDistortWithinTheOneToOneRange)
{
    for (const auto& sensor : morvex::defaultRig().sensors) {
        const LensModel lens(sensor.D);
        // Near the limit the radial part is flat and the tangential terms may push
        // a point over it: such points are refused, which is the safe answer.
        for (double r = 0.0; r < 0.9 * lens.maxRadius(); r += 0.05) {
            for (double angle = 0.0; angle < 6.28; angle += 0.4) {
                const Point2 u{r * std::cos(angle), r * std::sin(angle)};
                Point2 back;
                ASSERT_TRUE(lens.undistort(lens.distort(u), back)) << "r=" << r << " angle=" << angle;
                EXPECT_NEAR(back.x, u.x, 1e-9);
                EXPECT_NEAR(back.y, u.y, 1e-9);
            }
        }
    }
}

// Sensors 2 and 4 of the default rig turn back a little past a normalised
// radius of 1.1: no point beyond the turn may be produced or accepted, or
// far-away directions would fold back into the image.
TEST(LensModel, RefusesPointsBeyondTheFoldOfThePolynomial)
{
    const auto rig = morvex::defaultRig();
    for (int s : {2, 4}) {
        const LensModel lens(rig.sensors[s].D);
        EXPECT_GT(lens.maxRadius(), 1.0);
        EXPECT_LT(lens.maxRadius(), 1.4);
        const Point2 beyond{lens.maxRadius() * 1.05, 0.0};
        EXPECT_FALSE(lens.inRange(beyond));
        // A distorted radius past the largest one the model reaches has no
        // preimage on the one-to-one branch.
        Point2 out;
        EXPECT_FALSE(lens.undistort({lens.maxDistortedRadius() * 1.01, 0.0}, out));
        // The distorted radius keeps growing up to the limit.
        double previous = 0.0;
        for (double r = 0.01; r <= lens.maxRadius(); r += 0.01) {
            const double d = std::hypot(lens.distort({r, 0.0}).x, lens.distort({r, 0.0}).y);
            EXPECT_GT(d, previous) << "r=" << r;
            previous = d;
        }
    }
}

TEST(LensModel, WithoutDistortionEverythingIsIdentity)
{
    const LensModel lens({0, 0, 0, 0, 0});
    Point2 out;
    ASSERT_TRUE(lens.undistort({1.5, -2.0}, out));
    EXPECT_DOUBLE_EQ(out.x, 1.5);
    EXPECT_DOUBLE_EQ(out.y, -2.0);
    EXPECT_DOUBLE_EQ(lens.distort({0.3, 0.2}).x, 0.3);
}

// project() and backProject() are inverses: a pixel's ray, followed to any
// distance, projects back onto the pixel.
TEST(Camera, ProjectionAndBackProjectionAgree)
{
    const auto rig = morvex::defaultRig();
    for (const auto& s : rig.sensors) {
        const Camera camera(s.D, s.K, s.R, s.T);
        for (double y = 20; y < 480; y += 110) {
            for (double x = 60; x < 752; x += 130) {
                std::array<double, 3> origin, direction;
                if (!camera.backProject({x, y}, origin, direction))
                    continue; // a corner beyond the lens model
                std::array<double, 3> world;
                for (int i = 0; i < 3; ++i)
                    world[i] = origin[i] + 1000.0 * direction[i];
                Point2 pixel;
                ASSERT_TRUE(camera.project(world, pixel));
                EXPECT_NEAR(pixel.x, x, 1e-6);
                EXPECT_NEAR(pixel.y, y, 1e-6);
            }
        }
    }
}

TEST(Camera, PointsBehindTheCameraDoNotProject)
{
    const auto s = morvex::defaultRig().sensors[0];
    const Camera camera(s.D, s.K, s.R, s.T);
    Point2 pixel;
    EXPECT_FALSE(camera.project({0.0, 0.0, -1000.0}, pixel));
    EXPECT_TRUE(camera.project({0.0, 0.0, 1000.0}, pixel));
}

} // namespace
