// The photometric step of a simulated sensor: its gain, its lens's
// vignetting and read noise applied to each rendered raw frame, as a real
// sensor's electronics and optics would.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "runtime/sim_photometry.h"

namespace morvex {

class SensorResponse {
public:
    // The response of sensor `sensor` of a rig with images of width x height.
    SensorResponse(const SensorPhotometry& photometry, int sensor, int width, int height);

    // True when the sensor is ideal: apply() would leave every byte as it is.
    bool ideal() const { return factor_.empty() && noise_.empty(); }

    // raw := clamp(round(raw * gain * (1 - vignette r^2) + noise)) in place.
    // The noise of a frame set is a pure function of its index and the
    // sensor, so a frame set renders the same whenever it is asked for.
    void apply(int64_t frameIndex, cv::Mat& raw) const;

private:
    int sensor_;
    int width_; // of the images the tables are made for
    cv::Mat factor_;           // CV_32FC1: gain x vignetting per pixel; empty when all 1
    // Normal samples, a table of 2^16 followed by its first `width` again;
    // empty without noise.
    std::vector<float> noise_;
};

} // namespace morvex
