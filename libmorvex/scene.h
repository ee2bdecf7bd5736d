// The synthetic world that the simulated rigs look at: a textured cylinder
// around the rig, its axis the rig's vertical (world y, pointing down as the
// cameras' y does). A point on it is named by its azimuth theta (radians,
// 0 along world +z, growing towards +x) and its height v = y / radius, so
// that (theta, v) are the coordinates of a cylindrical panorama.
//
// The texture has detail at several scales, kept smooth enough that a
// sensor samples it without aliasing, and one object moves around the
// cylinder from frame set to frame set. Everything is a pure function of
// (theta, v, frame set index), so any picture of it can be recomputed.
#pragma once

#include <array>
#include <cstdint>

namespace morvex {

struct Rgb {
    float r = 0.f;
    float g = 0.f;
    float b = 0.f;
};

// The still part of the texture, channels in 0..255.
Rgb staticScene(double theta, double v);

// The moving object of frame set `frameIndex`: a soft disc.
struct MovingObject {
    double theta;  // centre azimuth, in [-pi, pi)
    double v;      // centre height
    double radius; // in the units of theta and v
};
MovingObject movingObjectAt(int64_t frameIndex);

// 0 outside the disc, rising smoothly to 1 at its centre.
double movingObjectCover(const MovingObject& object, double theta, double v);
Rgb movingObjectColour();

// The full scene at a frame set: the still texture with the object over it.
Rgb sceneAt(double theta, double v, int64_t frameIndex);

// Luminance of a colour, as a mono sensor sees it.
inline float luminance(const Rgb& c)
{
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

// Intersects the ray origin + s * direction, s > 0, with the cylinder of the
// given radius about the world y axis. False when the ray runs parallel to
// the axis or never reaches the cylinder ahead.
bool intersectCylinder(const std::array<double, 3>& origin, const std::array<double, 3>& direction, double radius,
                       double& theta, double& v);

// The world point of (theta, v) on the cylinder.
std::array<double, 3> cylinderPoint(double theta, double v, double radius);

} // namespace morvex
