// The still scene of a sensor, rendered once and kept.
//
// Rendering a sensor's still scene runs the lens model backwards at every
// pixel, by far the costliest step of a simulated device (seconds for the
// default rig without SIMD, many times that under an emulator). What it
// gives depends only on the sensor's size, colour, calibration and the
// rig's stitching radius, so it is kept for the life of the process (a
// process that opens the same rig again takes it from there) and, with
// MORVEX_SIM_CACHE=DIR, in files of that directory for later processes.
// The cache gives the very bytes that rendering gives; a file of it that
// is not whole or not of this build of the library is rendered anew.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

namespace morvex {

struct StillPixels {
    cv::Mat still;     // CV_8UC1 raw image of the still scene
    cv::Mat level;     // CV_32FC1: the same before rounding, 0 where invalid
    cv::Mat direction; // CV_32FC2: (theta, v) per pixel, NaN where invalid
    cv::Mat valid;     // CV_8UC1
};

// What a still scene is rendered from, as bytes: two sensors with the same
// key render the same pixels.
std::string stillKey(int width, int height, bool color, double radius, const double* calibration, int values);

// The still scene of `key`: kept, read from MORVEX_SIM_CACHE, or
// render(width, height) (then kept, and written there).
std::shared_ptr<const StillPixels> cachedStill(const std::string& key, int width, int height,
                                               const std::function<StillPixels()>& render);

// Forgets what this process keeps (tests that measure rendering).
void forgetKeptStills();

} // namespace morvex
