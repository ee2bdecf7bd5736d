// The calibration and stitching parameters of the five-sensor rig that the
// offline stitcher carries itself: it reads no device_info.
#pragma once

#include <cstdint>

#include "kyvra.h"

struct SensorCalibrationEntry {
    int32_t width;
    int32_t height;
    double D[KYVRA_DISTORTION_COUNT];  // distortion coefficients
    double K[KYVRA_INTRINSICS_COUNT];  // camera matrix, row by row
    double R[KYVRA_ROTATION_COUNT];    // rotation matrix, row by row
    double T[KYVRA_TRANSLATION_COUNT]; // translation vector
};

constexpr int kComposedSensorCount = 5;

// Entry i belongs to the i-th input image.
extern const SensorCalibrationEntry sensors[kComposedSensorCount];

// Stitching parameters, set on the blender in this order.
struct StitchingParameter {
    int id;
    int value;
};
constexpr StitchingParameter kStitchingParameters[] = {
    {KYVRA_STITCHING_RADIUS, 5000000},
    {KYVRA_STITCHING_ROTATION, 0},
    {KYVRA_STITCHING_SCALEWIDTH, 1000},
    {KYVRA_STITCHING_CROP, 1},
};
