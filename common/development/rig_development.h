// The development of a rig's frame sets by the device library: its debayer
// filter (colour rigs), image filter and blender, configured from the rig's
// values, and per frame set each sensor's raw image developed and the
// developed images stitched into the panorama, all in memory. Shared by
// rig_develop, which writes what it develops to files, and the live preview
// of a running capture.
//
// Nothing here prints or ends the process: a library call that fails, or
// delivers what cannot be used, ends the step it belongs to, and the step
// returns the LibraryProblem for its caller to report. The modules stay as
// they are, so a caller may go on with what still works (a preview whose
// blender was refused still develops the sensors).
//
// One thread at a time calls a RigDevelopment.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "development/blender_module.h"
#include "development/development_calls.h"
#include "development/library_problem.h"
#include "development/rig_values.h"

// The developed image of one sensor. For a colour rig, its first and third
// channels are swapped in place in the library's record, so that the image
// is in the order images are stored in (and the blender gets it so too).
// Each record holds the pixels it describes, so that the members may go in
// any order; the view is of pixels this holds.
struct DevelopedSensor {
    // Over the caller's raw pixels, holding a reference to them (a matrix
    // that owns its pixels shares them with the record).
    std::shared_ptr<_KyvraImage> rawRecord;
    ImageHolder record; // made by the library
    cv::Mat image;      // a view of record's pixels, used only while record is held
};

// The stitched panorama of one frame set.
struct StitchedPanorama {
    ImageHolder record; // made by the library
    cv::Mat image;      // a view of record's pixels
};

class RigDevelopment {
public:
    RigDevelopment() = default;
    // Releases the modules.
    ~RigDevelopment();
    RigDevelopment(const RigDevelopment&) = delete;
    RigDevelopment& operator=(const RigDevelopment&) = delete;

    // Constructs the debayer filter, the image filter and the blender, in
    // that order.
    std::optional<LibraryProblem> constructModules();
    // The blender goes first, the debayer filter last. Nothing may be
    // developed after this.
    void releaseModules();
    // Colour and levels of the image filter, the colour balance only for
    // colour rigs.
    std::optional<LibraryProblem> configureImageFilter(const DeviceInfoHeader& header);
    // The stitching parameters, then the size and calibration of exactly the
    // sensors whose developed images stitch() hands over. For values that
    // checkRigValues took.
    std::optional<LibraryProblem> configureBlender(const RigValues& values);

    // Develops sensor `sensor`'s raw image (8-bit, one channel, the sensors'
    // size). `developed` holds raw's pixels when raw owns them; a view's
    // pixels must stay in place as long as `developed` lives. After
    // configureImageFilter.
    std::optional<LibraryProblem> developSensor(int sensor, const cv::Mat& raw, DevelopedSensor& developed);
    // Stitches the developed images of one frame set, every sensor's in
    // order. After configureBlender.
    std::optional<LibraryProblem> stitch(const std::vector<DevelopedSensor>& developed, StitchedPanorama& panorama);

private:
    ModuleHolder debayerFilter_;
    ModuleHolder imageFilter_;
    BlenderModule blender_;
    bool colour_ = false;
    int blendStride_ = 1;
};

// The development of one frame set.
struct FrameSetDevelopment {
    std::vector<DevelopedSensor> sensors; // every sensor's, in order
    std::optional<StitchedPanorama> panorama;
};

// Develops every sensor's raw image of a frame set, then, with
// `withPanorama`, stitches them. The raw images must stay in place as long
// as `result` lives. On a problem, `result` holds what was done before it:
// the sensors' images when only the stitching failed.
std::optional<LibraryProblem> developFrameSet(RigDevelopment& development, const std::vector<cv::Mat>& raws,
                                              bool withPanorama, FrameSetDevelopment& result);
