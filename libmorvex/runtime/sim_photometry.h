// How the simulated sensors differ in their response to light
// (MORVEX_SIM_PHOTOMETRY): a gain per sensor, lens vignetting and read
// noise, applied to every rendered raw frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvex {

struct SensorPhotometry {
    std::vector<double> gains; // per sensor, repeated over rigs with more sensors; empty: all 1
    double vignette = 0.0;     // a lens passes 1 - vignette * r^2 (r = 1 at the image corners)
    double noise = 0.0;        // standard deviation of the read noise, in levels

    double gainOf(int sensor) const;
    // True when the sensors are ideal: rendering leaves every byte as the
    // scene gives it.
    bool ideal() const;
};

// The sensor differences of the simulated rigs when MORVEX_SIM_PHOTOMETRY
// is unset: moderate ones, as real sensors and lenses have.
SensorPhotometry defaultSensorPhotometry();
extern const char* const kDefaultPhotometryText;

// MORVEX_SIM_PHOTOMETRY: unset gives the default above; "none" (or an empty
// value) ideal sensors; otherwise `key=value` fields separated by ';':
// gains=g0,g1,... (each 0.1 .. 10), vignette=k (0 .. 0.9), noise=sigma
// (0 .. 50). Fields left out are neutral. False with `error` set for
// anything else.
bool parsePhotometry(const std::optional<std::string>& text, SensorPhotometry& out, std::string& error);

} // namespace morvex
