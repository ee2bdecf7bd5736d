// Everything the blender derives from its calibration, built once: the
// panorama geometry, and per sensor the region of the panorama it covers
// with fixed-point warp maps and blending weights. Sensors whose region
// runs over the panorama's left/right edge get two pieces, one at each
// edge, so no sensor is warped over the full width.
//
// Blending a frame set then costs one remap per piece into its own small
// buffer plus a weighted sum in 16-bit fixed point: the weights of every
// covered pixel add up to exactly 256.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "blender/blender_setup.h"
#include "blender/panorama_geometry.h"
#include "blender/photometric_compensation.h"

namespace morvex {

struct BlendPiece {
    int sensor = 0;
    cv::Rect area;       // in panorama pixels
    cv::Mat map1, map2;  // CV_16SC2 + CV_16UC1, area-sized, into the sensor image
    cv::Mat weights;     // CV_16UC1, area-sized, 0 .. 256
    cv::Mat weights3;    // CV_16UC1, area.width * 3 wide: weights repeated per channel (made on first use)
    cv::Mat warped;      // the remapped piece of the current frame set (reused)
};

class BlendLayout {
public:
    // kOk, or kBadCalibration when the sensors cover nothing of the panorama.
    static int build(const std::vector<SensorSetup>& sensors, const BlendParameters& parameters,
                     std::unique_ptr<BlendLayout>& out);

    const PanoramaGeometry& geometry() const { return geometry_; }
    const std::vector<BlendPiece>& pieces() const { return pieces_; }
    // The sensor image sizes the maps were built for.
    const std::vector<cv::Size>& inputSizes() const { return inputSizes_; }

    // Stitches one image per sensor (all CV_8UC1 or all CV_8UC3, of the
    // sizes in inputSizes()) into out, which must be of the panorama's size
    // and the inputs' type. Uncovered pixels are black.
    void blend(const cv::Mat* inputs, cv::Mat& out);

    // The same after compensating the sensors' gains and vignetting, as
    // estimated from the overlaps of this and earlier frame sets.
    void blendCompensated(const cv::Mat* inputs, cv::Mat& out);
    const PhotometricCompensation& compensation() const { return compensation_; }

private:
    // The blend, each value finally multiplied by scale / 2^14 when a
    // scale is given.
    void blendScaled(const cv::Mat* inputs, cv::Mat& out, const cv::Mat& scale);

    PanoramaGeometry geometry_;
    std::vector<BlendPiece> pieces_;
    std::vector<cv::Size> inputSizes_;
    cv::Mat sum_; // CV_16UC1, width * channels wide: the running weighted sum
    PhotometricCompensation compensation_;
};

} // namespace morvex
