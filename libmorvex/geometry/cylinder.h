// The cylinder about the world's vertical axis (world y, pointing down as
// the cameras' y does) on which the simulated world is painted and onto
// which the blender projects its panorama. A point on it is named by its
// azimuth theta (radians, 0 along world +z, growing towards +x) and its
// height v = y / radius, so that (theta, v) are the coordinates of a
// cylindrical panorama.
#pragma once

#include <array>

namespace morvex {

// Intersects the ray origin + s * direction, s > 0, with the cylinder of the
// given radius about the world y axis. False when the ray runs parallel to
// the axis or never reaches the cylinder ahead.
bool intersectCylinder(const std::array<double, 3>& origin, const std::array<double, 3>& direction, double radius,
                       double& theta, double& v);

// The world point of (theta, v) on the cylinder.
std::array<double, 3> cylinderPoint(double theta, double v, double radius);

} // namespace morvex
