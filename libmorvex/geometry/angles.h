// Azimuths around the rig's vertical axis, in radians.
#pragma once

#include <cmath>

namespace morvex {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// The same direction as `a`, in [-pi, pi).
inline double wrapAngle(double a)
{
    a = std::fmod(a + kPi, kTwoPi);
    if (a < 0)
        a += kTwoPi;
    return a - kPi;
}

} // namespace morvex
