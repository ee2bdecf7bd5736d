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

// Stitching parameters, set on the blender in the order radius, rotation,
// scale width, crop.
constexpr int kStitchingRadius = 5000000;
constexpr int kStitchingRotation = 0;
constexpr int kStitchingScaleWidth = 1000;
constexpr int kStitchingCrop = 1;
