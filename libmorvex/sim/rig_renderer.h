// Renders the raw images of a simulated rig: the scene of scene.h seen
// through each sensor's calibration, as a colour mosaic (colour rigs) or a
// grey image (mono rigs), one byte per pixel.
//
// The still scene is rendered once per sensor: by renderStills(), which an
// open device with a frame rate calls so that its reads start on time, or
// else the first time that sensor is asked for (so opening a device only to
// read its values costs nothing). A frame set then costs one copy of it plus
// re-rendering the few tiles that the moving object touches, and, for
// sensors that are not ideal, one pass of their photometric response
// (sensor_response.h). The still scene's values are kept unrounded, so
// that the moving object is blended over them without evaluating the
// texture again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "runtime/sim_photometry.h"
#include "sim/rig.h"
#include "sim/scene.h"
#include "sim/sensor_response.h"
#include "sim/still_cache.h"

namespace morvex {

// Colour sensors carry a mosaic whose 2 x 2 cell is
//   R G
//   G B
// starting at row 0, column 0.
enum class MosaicChannel { Red, Green, Blue };
MosaicChannel mosaicChannelAt(int row, int column);

class RigRenderer {
public:
    // Ideal sensors unless `photometry` says otherwise.
    explicit RigRenderer(const RigDescription& rig, const SensorPhotometry& photometry = SensorPhotometry());

    int sensorCount() const { return static_cast<int>(rig_.sensors.size()); }

    // Renders the still scene of every sensor not rendered yet.
    void renderStills() const;

    // Writes the raw image of `sensor` at frame set `frameIndex` into `out`,
    // a CV_8UC1 matrix of the rig's size (it may be a view over a record's
    // buffer with padded rows).
    void renderRaw(int sensor, int64_t frameIndex, cv::Mat& out) const;

    // Pixels whose direction the lens model cannot describe are black; this
    // mask (255 = rendered) says which.
    const cv::Mat& validMask(int sensor) const { return prepared(sensor).scene->valid; }

private:
    struct Tile {
        cv::Rect area;
        double thetaCentre, thetaHalfSpan; // circular, so tiles on the +-pi seam work
        double vMin, vMax;
        bool anyValid;
    };
    struct Sensor {
        std::shared_ptr<const StillPixels> scene; // shared with every sensor that renders the same
        std::vector<Tile> tiles;
        std::unique_ptr<SensorResponse> response;
    };

    // The value a sensor pixel at (row, column) takes of colour `c`: its
    // mosaic channel, or the luminance on a mono rig.
    float levelOf(const Rgb& c, int row, int column) const;
    const Sensor& prepared(int sensor) const;
    StillPixels renderStill(int sensor) const;
    static std::vector<Tile> tilesOf(const StillPixels& scene, int width, int height);

    RigDescription rig_;
    SensorPhotometry photometry_;
    bool color_;
    int width_, height_;
    mutable std::vector<std::unique_ptr<Sensor>> sensors_; // filled on first use
};

} // namespace morvex
