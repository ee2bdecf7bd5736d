/*
 * Checks the simulated scene as a function of azimuth theta and height v on a cylinder, and the
 * ray geometry that yields those coordinates. The scene tests compare the still texture with
 * itself across the wrap at pi, then with the composed scene inside and outside the moving object.
 * The geometry test sends rays with known answers to the wall and turns the hits back into points.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/cylinder.h"
#include "sim/scene.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The texture is a function on the cylinder: approaching theta = pi from
// either side must give the same colour, or every panorama shows a seam.
TEST(Scene, HasNoSeamWhereAzimuthWrapsAround)
{
    for (double v = -0.5; v <= 0.5; v += 0.05) {
        // The two samples lie only 2e-9 radians apart across the wrap, so a continuous texture
        // differs by far less than the 1e-3 allowed, while a seam would exceed it.
        const morvex::Rgb left = morvex::staticScene(kPi - 1e-9, v);
        const morvex::Rgb right = morvex::staticScene(-kPi + 1e-9, v);
        EXPECT_NEAR(left.r, right.r, 1e-3);
        EXPECT_NEAR(left.g, right.g, 1e-3);
        EXPECT_NEAR(left.b, right.b, 1e-3);
    }
}

TEST(Scene, MovingObjectMovesAndCoversOnlyItsDisc)
{
    const morvex::MovingObject a = morvex::movingObjectAt(0);
    const morvex::MovingObject b = morvex::movingObjectAt(1);
    EXPECT_NE(a.theta, b.theta);
    EXPECT_DOUBLE_EQ(morvex::movingObjectCover(a, a.theta, a.v), 1.0);
    // One percent beyond the radius, measured along theta at the object's own height, the cover
    // must already be exactly zero.
    EXPECT_DOUBLE_EQ(morvex::movingObjectCover(a, a.theta + a.radius * 1.01, a.v), 0.0);
    // The scene differs from the still texture exactly where the object is.
    const morvex::Rgb still = morvex::staticScene(a.theta, a.v);
    const morvex::Rgb moving = morvex::sceneAt(a.theta, a.v, 0);
    EXPECT_NE(still.b, moving.b);
    // One radian away the object has no cover, so the composed colour must equal the still one
    // exactly, without blending residue.
    const morvex::Rgb away = morvex::sceneAt(a.theta + 1.0, a.v, 0);
    EXPECT_EQ(away.r, morvex::staticScene(a.theta + 1.0, a.v).r);
}

TEST(Scene, RaysFromInsideMeetTheCylinderAtTheirAzimuth)
{
    struct Case {
        std::array<double, 3> origin, direction;
        double theta, v;
    };
    // Heights are in units of the radius. In the third case the ray travels 1000 along -z while y
    // rises by 500, giving v = 500 / 1000 = 0.5; in the last it starts at y = 10 and stays level,
    // giving 0.01.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 1}, 0.0, 0.0},
        {{0, 0, 0}, {1, 0, 0}, kPi / 2, 0.0},
        {{0, 0, 0}, {0, 0.5, -1}, kPi, 0.5},
        {{0, 10, 0}, {-1, 0, 0}, -kPi / 2, 0.01},
    };
    for (const Case& c : cases) {
        double theta = 0, v = 0;
        ASSERT_TRUE(morvex::intersectCylinder(c.origin, c.direction, 1000.0, theta, v));
        // The remainder takes out whole turns, so pi and -pi count as the same azimuth.
        EXPECT_NEAR(std::remainder(theta - c.theta, 2 * kPi), 0.0, 1e-12);
        EXPECT_NEAR(v, c.v, 1e-12);
        const auto p = morvex::cylinderPoint(theta, v, 1000.0);
        EXPECT_NEAR(std::hypot(p[0], p[2]), 1000.0, 1e-9);
    }
    double theta, v;
    // A ray along the axis never reaches the wall, so there is no intersection to report.
    EXPECT_FALSE(morvex::intersectCylinder({0, 0, 0}, {0, 1, 0}, 1000.0, theta, v));
}

} // namespace
