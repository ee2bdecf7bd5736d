// What the blender keeps of its parameters and of the calibration that
// configure hands it (the caller frees its arrays right after the call).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "geometry/lens_model.h"

namespace morvex {

// The blender's parameters (value ids 71 .. 74) and their ranges.
struct BlendParameters {
    static constexpr int kMinRadius = 1;
    static constexpr int kMinRotation = -360;
    static constexpr int kMaxRotation = 360;
    static constexpr int kAutomaticWidth = 0;
    static constexpr int kMinWidth = 64;
    static constexpr int kMaxWidth = 16384;

    int radius = 5000000;     // 71: cylinder radius, in the units of T
    int rotation = 0;         // 72: degrees; 0 centres the panorama on theta = 0
    int scaleWidth = 0;       // 73: panorama width in pixels, 0 = automatic
    int crop = 1;             // 74: 1 = only rows that every covered column covers

    // Sets one parameter: kOk, kUnknownValue or kValueOutOfRange.
    int set(int id, int value);
    int get(int id, int* value) const;
};

// Why BlendParameters::set refuses `value` for `id`, in words:
// "value 72 (stitching rotation) 361 is outside -360 to 360".
std::string blendParameterRefusal(int id, int value);

// One sensor as the blender sees it: image size and calibration.
struct SensorSetup {
    int width = 0;
    int height = 0;
    std::array<double, 5> D{};
    std::array<double, 9> K{};
    std::array<double, 9> R{};
    std::array<double, 3> T{};

    Camera camera() const { return Camera(D, K, R, T); }
    // The same sensor delivering images of another size: K scales with them.
    SensorSetup resized(int newWidth, int newHeight) const;
};

// Largest image side the blender takes: its warp maps address source pixels
// with 16-bit coordinates.
constexpr int kMaxSensorSide = 32000;

// Copies and checks configure's arguments: kInvalidArgument for a count
// outside 1 .. 10 or a null array or entry, kBadCalibration for sizes or
// reals that cannot describe a sensor; `why`, when given, then says which.
int readSensorSetups(int n, const int* widths, const int* heights, double** D, double** K, double** R, double** T,
                     std::vector<SensorSetup>& out, std::string* why = nullptr);

} // namespace morvex
