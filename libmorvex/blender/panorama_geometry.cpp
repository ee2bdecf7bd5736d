/*
 * Maps azimuths to panorama columns, with one full turn spread over the width.
 */
#include "blender/panorama_geometry.h"

#include <cmath>

#include "geometry/angles.h"

namespace morvex {

double PanoramaGeometry::pitch() const
{
    return 2.0 * kPi / static_cast<double>(width);
}

double PanoramaGeometry::columnOfTheta(double theta) const
{
    double x = (theta - leftTheta) / pitch() - 0.5;
    // fmod keeps the sign of x, so negative columns need one more width: at width 360, -0.5
    // becomes 359.5.
    x = std::fmod(x, static_cast<double>(width));
    return x < 0.0 ? x + width : x;
}

double leftThetaForRotation(int rotationDegrees)
{
    return -kPi + static_cast<double>(rotationDegrees) * kPi / 180.0;
}

} // namespace morvex
