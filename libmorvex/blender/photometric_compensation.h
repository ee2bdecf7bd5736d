// Exposure and vignetting compensation for the blender. The overlaps the
// layout knows give pairs of sensor pixels that see the same point of the
// scene; from them the photometric model (photometric_fit.h) is estimated
// on the first frame set, refined with smoothing on the following ones,
// and estimated afresh when the sensors' gains move (the light changed).
//
// The blend is linear, so a panorama pixel blended from uncompensated
// images is the scene times sum_s w_s g_s V(r_s) / 256. Dividing the
// weighted sum by that factor gives the blend of the compensated images
// (with weights w_s g_s V(r_s), which fall to 0 where w_s does): one
// multiplication per panorama value instead of one per sensor pixel.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "blender/photometric_fit.h"

namespace morvex {

struct BlendPiece;

class PhotometricCompensation {
public:
    // Everything derived from the calibration: the overlap pairs and, per
    // piece, each pixel's r^2 in its sensor. Built with the layout.
    void prepare(const std::vector<BlendPiece>& pieces, const std::vector<cv::Size>& inputSizes, cv::Size panorama);

    // Looks at one frame set (images as BlendLayout::blend takes them) and
    // updates the model; rebuilds the scale when it moved.
    void update(const cv::Mat* inputs, const std::vector<BlendPiece>& pieces);

    // Per panorama value (width * channels wide, CV_16UC1): 2^14 / factor.
    // Empty while the sensors look ideal: the plain blend is then exact.
    const cv::Mat& scale() const { return scale_; }
    const PhotometricModel& model() const { return model_; }
    // Full estimates made so far (the first, and one per change of light).
    int estimates() const { return estimates_; }
    size_t pairCount() const { return pairs_.size(); }

private:
    struct Pair {
        uint8_t a, b;
        float ax, ay, bx, by; // sensor pixel coordinates
        float r2a, r2b;
    };

    void sample(const cv::Mat* inputs, size_t stride, std::vector<Observation>& out) const;
    void rebuildScale(const std::vector<BlendPiece>& pieces);

    std::vector<Pair> pairs_;
    std::vector<cv::Mat> pieceRadius_; // per piece, CV_32FC1 r^2
    cv::Size panorama_;
    int sensors_ = 0;
    int channels_ = 0;
    PhotometricModel model_;   // smoothed, as applied
    PhotometricModel applied_; // what scale_ was built from
    bool estimated_ = false;
    int estimates_ = 0;
    int disagreeing_ = 0; // consecutive frame sets whose gains moved beyond the light-change limit
    cv::Mat scale_;
    std::vector<Observation> observations_; // reused
};

} // namespace morvex
