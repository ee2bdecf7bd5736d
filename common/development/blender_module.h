// The blender module: made, configured with the stitching values and the
// calibration of the sensors it blends, and asked for a panorama of their
// images. The development of a recording and the offline stitcher of five
// image files both stitch through it.
//
// A library failure on the way ends the step and is what it returns;
// nothing here prints or ends the process.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "development/development_calls.h"
#include "kyvra.h"
#include "development/library_problem.h"

// The four stitching values, set on the blender in this order.
struct StitchingValues {
    int radius = 0;
    int rotation = 0;
    int scaleWidth = 0;
    int crop = 0;
};

// The size and calibration rows of each blended sensor, in blending order.
// The blend interface takes the rows as non-const but only reads them; they
// must stay in place until configure returns.
struct BlendCalibration {
    std::vector<int> widths;
    std::vector<int> heights;
    std::vector<double*> distortion;
    std::vector<double*> intrinsics;
    std::vector<double*> rotation;
    std::vector<double*> translation;
};

// A record the library made, released with kyvraFreeImage exactly once:
// when it goes, or by free(), whose status the caller may check.
class MadeImage {
public:
    MadeImage() = default;
    explicit MadeImage(_KyvraImage* image) : image_(image) {}
    const _KyvraImage& operator*() const { return *image_; }
    // kyvraFreeImage now; its status.
    int free() { return kyvraFreeImage(image_.release()); }
    // For holders that share the record, released as it goes.
    ImageHolder share() && { return ImageHolder(std::move(image_)); }

private:
    struct Free {
        void operator()(_KyvraImage* image) const { kyvraFreeImage(image); }
    };
    std::unique_ptr<_KyvraImage, Free> image_;
};

class BlenderModule {
public:
    // kyvraConstructModule for the cylindrical blender ("cylb").
    std::optional<LibraryProblem> construct();
    // Looks up the blend table, then the parameters table, sets the four
    // stitching values and configures the blender with the calibration.
    std::optional<LibraryProblem> configure(const StitchingValues& values, BlendCalibration& calibration);
    // Stitches one image of each configured sensor, in configuration order,
    // into `stitched`. With `lookUpTableAgain` the blend table is looked up
    // anew for this call; otherwise the one configure looked up is used.
    std::optional<LibraryProblem> compute(std::vector<_KyvraImage*>& images, bool lookUpTableAgain,
                                          MadeImage& stitched);
    // kyvraReleaseModule now, for an owner whose modules go in an order.
    void release();

private:
    ModuleHolder module_;
    const KyvraBlendTable* blend_ = nullptr;
};
