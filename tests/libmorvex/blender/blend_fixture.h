// Shared pieces of the blender's tests: simulated frame sets, records over
// matrices, a configured blender and the scene drawn straight onto the
// panorama grid.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "blender/blender_layout.h"
#include "imaging/module.h"
#include "kyvra.h"
#include "runtime/sim_photometry.h"
#include "sim/rig.h"

namespace blendtest {

// The sensors' images of frame set `frame` as a program hands them to the
// blender: debayered to R, G, B on colour rigs, grey on mono rigs.
// With `photometry`, the sensors differ as the simulator's setting says.
std::vector<cv::Mat> developedFrames(const morvex::RigDescription& rig, const std::vector<int>& sensors, int frame,
                                     const morvex::SensorPhotometry& photometry = morvex::SensorPhotometry());

// A program-built record over a matrix (the matrix keeps the pixels).
_KyvraImage recordOver(const cv::Mat& m);

struct RecordRelease {
    void operator()(_KyvraImage* record) const;
};
using LibraryImage = std::unique_ptr<_KyvraImage, RecordRelease>;

struct StitchValues {
    int radius = 5000000;
    int rotation = 0;
    int scaleWidth = 1000;
    int crop = 1;
};

// A blender with the values set and configured with the given sensors of
// the rig; null when any step fails.
std::unique_ptr<morvex::Module> configuredBlender(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                                  const StitchValues& values = StitchValues());

// The layout the blender builds for the same configuration.
std::unique_ptr<morvex::BlendLayout> layoutFor(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                               const StitchValues& values = StitchValues());

// The layout for inputs of another size than the rig's.
std::unique_ptr<morvex::BlendLayout> layoutForSize(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                                   const StitchValues& values, cv::Size inputSize);

// Runs compute over the matrices; status in *status.
LibraryImage stitch(morvex::Module& blender, const std::vector<cv::Mat>& images, int* status);

// A view of a library-made record.
cv::Mat viewOf(const _KyvraImage& record);

// The scene at frame set `frame` sampled at every panorama pixel's
// (theta, v): CV_8UC3 R, G, B, or CV_8UC1 luminance.
cv::Mat scenePanorama(const morvex::PanoramaGeometry& g, int frame, bool colour);

// Pixels that some piece of the layout gives weight: CV_8UC1, 255 where covered.
cv::Mat coveredMask(const morvex::BlendLayout& layout);
// How many pieces give weight to each pixel: CV_8UC1.
cv::Mat contributorCount(const morvex::BlendLayout& layout);

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);

struct ErrorStatistics {
    double meanError = 0; // mean |stitched - scene|
    double meanStep = 0;  // mean |change of that error to the right-hand neighbour|
    int pixels = 0;
};

// The error of a panorama in the areas that one sensor covers alone, in
// overlaps, and on the borders where the number of sensors changes.
struct SeamReport {
    ErrorStatistics single, overlap, border;

    bool seamless() const
    {
        return overlap.meanError <= 1.5 * single.meanError + 0.25 &&
               border.meanError <= 1.5 * single.meanError + 0.25 &&
               border.meanStep <= 1.5 * single.meanStep + 0.25 && overlap.meanStep <= 1.5 * single.meanStep + 0.25;
    }
};

// The seams of a colour panorama against the scene, with the count of
// contributing sensors per pixel (contributorCount).
SeamReport measureSeams(const cv::Mat& stitched8, const cv::Mat& reference8, const cv::Mat& count);

} // namespace blendtest
