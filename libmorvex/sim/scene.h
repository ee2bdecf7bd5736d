// The synthetic world that the simulated rigs look at: a textured cylinder
// around the rig (geometry/cylinder.h), named by the coordinates (theta, v)
// of a cylindrical panorama.
//
// The texture has detail at several scales, kept smooth enough that a
// sensor samples it without aliasing, and one object moves around the
// cylinder from frame set to frame set. Everything is a pure function of
// (theta, v, frame set index), so any picture of it can be recomputed.
#pragma once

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

} // namespace morvex
