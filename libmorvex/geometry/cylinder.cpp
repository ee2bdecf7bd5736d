/*
 * Solves a quadratic in the ray parameter to turn a ray into cylinder coordinates, and maps such
 * coordinates back to a point.
 */
#include "geometry/cylinder.h"

#include <cmath>

namespace morvex {

bool intersectCylinder(const std::array<double, 3>& o, const std::array<double, 3>& d, double radius, double& theta,
                       double& v)
{
    // |o_xz + s d_xz|^2 = radius^2, taking the root ahead of the origin.
    const double a = d[0] * d[0] + d[2] * d[2];
    if (!(a > 0.0))
        return false;
    const double b = 2.0 * (o[0] * d[0] + o[2] * d[2]);
    const double c = o[0] * o[0] + o[2] * o[2] - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0)
        return false;
    // a is positive, so this is the larger root: from inside the wall ahead, from outside the far
    // wall. Origin 0, direction (0, 0, 2) and radius 10 give s = 5.
    const double s = (-b + std::sqrt(disc)) / (2.0 * a);
    if (!(s > 0.0))
        return false;
    const double x = o[0] + s * d[0];
    const double y = o[1] + s * d[1];
    const double z = o[2] + s * d[2];
    theta = std::atan2(x, z);
    v = y / radius;
    return true;
}

std::array<double, 3> cylinderPoint(double theta, double v, double radius)
{
    return {radius * std::sin(theta), radius * v, radius * std::cos(theta)};
}

} // namespace morvex
