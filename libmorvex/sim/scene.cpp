#include "sim/scene.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace morvex {

namespace {

// A square wave with soft edges: hard edges would alias in every sensor.
double softSquare(double phase)
{
    return std::tanh(3.0 * std::sin(phase));
}

float clampByte(double x)
{
    return static_cast<float>(std::min(255.0, std::max(0.0, x)));
}

} // namespace

Rgb staticScene(double theta, double v)
{
    // Large scale: broad light and dark regions around the rig, so every
    // sensor sees a different part of the pattern.
    const double large = 40.0 * std::sin(3.0 * theta + 0.7) * std::cos(4.0 * v + 0.3);
    // Whole numbers of periods around the cylinder, so the texture has no
    // seam at theta = +-pi.
    // Middle scale: a soft checkerboard of 32 periods (about 100 sensor
    // pixels each), whose edges make seams and misalignment easy to see.
    const double checker = 32.0 * softSquare(theta * 32.0) * softSquare(v * 32.0 + 0.5);
    // Fine scale: a grating of 160 periods (about 20 sensor pixels each).
    const double fine = 12.0 * std::sin(theta * 160.0) * std::sin(v * 160.0 + 1.0);
    const double level = 118.0 + large + checker + fine;
    // Colour drifts slowly with azimuth and height.
    const double tint = 0.3;
    return {clampByte(level * (1.0 + tint * std::sin(theta + 0.5 * v))),
            clampByte(level * (1.0 + tint * std::sin(theta + 2.1 - 0.8 * v))),
            clampByte(level * (1.0 + tint * std::sin(theta + 4.2 + v)))};
}

MovingObject movingObjectAt(int64_t frameIndex)
{
    // Once round the cylinder in 90 frame sets, bobbing up and down.
    const double phase = kTwoPi * static_cast<double>(frameIndex % 90) / 90.0;
    const double bob = kTwoPi * static_cast<double>(frameIndex % 45) / 45.0;
    return {wrapAngle(phase), 0.12 * std::sin(bob), 0.09};
}

double movingObjectCover(const MovingObject& object, double theta, double v)
{
    const double dt = wrapAngle(theta - object.theta);
    const double dv = v - object.v;
    const double d2 = (dt * dt + dv * dv) / (object.radius * object.radius);
    if (d2 >= 1.0)
        return 0.0;
    const double s = 1.0 - d2; // smooth rim
    return s * s * (3.0 - 2.0 * s);
}

Rgb movingObjectColour()
{
    return {250.f, 215.f, 40.f};
}

Rgb sceneAt(double theta, double v, int64_t frameIndex)
{
    const Rgb still = staticScene(theta, v);
    const double cover = movingObjectCover(movingObjectAt(frameIndex), theta, v);
    if (cover <= 0.0)
        return still;
    const Rgb object = movingObjectColour();
    const float c = static_cast<float>(cover);
    return {still.r + c * (object.r - still.r), still.g + c * (object.g - still.g),
            still.b + c * (object.b - still.b)};
}

} // namespace morvex
