// The photometric model of a rig and its robust fit from overlaps.
//
// A sensor s sees a scene radiance L through its lens and its own exposure
// as  I = g[s][c] * V(r) * L  (per colour channel c), where V is the lenses'
// shared vignetting, log V(r) = b1 r^2 + b2 r^4 + b3 r^6 with r = 1 at the
// image corners (geometry/vignetting.h). Two sensors seeing one point of the
// scene give, in logs,
//   log I_a - log I_b = log g_a - log g_b + log V(r_a) - log V(r_b),
// linear in the unknowns. The fit is least squares over many such pairs,
// reweighted (Huber, then Tukey's biweight) so that what the model cannot
// explain (moving parts, misregistered texture) is left out.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace morvex {

struct PhotometricModel {
    int sensors = 0;
    int channels = 0;
    std::vector<double> gains;          // gains[s * channels + c]; their mean is 1 per channel
    std::array<double, 3> vignetting{}; // b1, b2, b3 of log V

    static PhotometricModel identity(int sensors, int channels);
    double gain(int sensor, int channel) const { return gains[static_cast<size_t>(sensor * channels + channel)]; }
    // V(r) for r^2 = r2: 1 at the centre.
    double falloff(double r2) const;
    // Close enough to ideal sensors that compensating would change nothing
    // visible: every gain within 0.4 % of 1, V within 0.5 % of 1 at the corner.
    bool nearIdentity() const;
};

// One point of the scene seen by two sensors, sampled from a frame set.
struct Observation {
    int a = 0, b = 0;     // sensors
    float r2a = 0, r2b = 0;
    float va[3] = {}, vb[3] = {}; // levels per channel
};

struct FitOptions {
    bool fitVignetting = true;
    // With fitVignetting false: the vignetting to hold fixed.
    std::array<double, 3> vignetting{};
    // A model close to the answer (the one of the frame sets before): the
    // robust weights start from its residuals, and a few reweightings do.
    const PhotometricModel* start = nullptr;
};

// Fits the model to the observations; false when they do not determine it
// (too few usable pairs, a sensor without any).
bool fitPhotometricModel(const std::vector<Observation>& observations, int sensors, int channels,
                         const FitOptions& options, PhotometricModel& out);

} // namespace morvex
