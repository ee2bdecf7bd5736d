/*
 * Checks blender parameters and calibration before anything is derived from them, and keeps its
 * own copies. BlendParameters::set tests a value's range before it writes the field, and
 * blendParameterRefusal runs over the same ids to put a refusal into words. readSensorSetups fills
 * a local vector sensor by sensor and hands it over only once every sensor has passed, so a
 * refusal leaves the caller's vector as it was. The checks run from counts and pointers to sizes,
 * finite values and matrices, each relying on the ones before it.
 */
#include "blender/blender_setup.h"

#include <cmath>

#include "kyvra.h"
#include "runtime/status.h"

namespace morvex {

// A refused value leaves the field as it was. The radius has a lower bound only, while both ends
// of the rotation range are accepted.
int BlendParameters::set(int id, int value)
{
    switch (id) {
    case KYVRA_STITCHING_RADIUS:
        if (value < kMinRadius)
            return kValueOutOfRange;
        radius = value;
        return kOk;
    case KYVRA_STITCHING_ROTATION:
        if (value < kMinRotation || value > kMaxRotation)
            return kValueOutOfRange;
        rotation = value;
        return kOk;
    case KYVRA_STITCHING_SCALEWIDTH:
        // Automatic width needs its own test because 0 lies below kMinWidth: 0 and 64 pass, 63 is
        // refused.
        if (value != kAutomaticWidth && (value < kMinWidth || value > kMaxWidth))
            return kValueOutOfRange;
        scaleWidth = value;
        return kOk;
    case KYVRA_STITCHING_CROP:
        if (value != 0 && value != 1)
            return kValueOutOfRange;
        crop = value;
        return kOk;
    default:
        return kUnknownValue;
    }
}

// Expects a pair that set has already refused: the range is not tested again here, so an accepted
// value would get a sentence that is untrue.
std::string blendParameterRefusal(int id, int value)
{
    const std::string shown = std::to_string(value);
    switch (id) {
    case KYVRA_STITCHING_RADIUS:
        return "value 71 (stitching radius) " + shown + " is below " + std::to_string(BlendParameters::kMinRadius);
    case KYVRA_STITCHING_ROTATION:
        return "value 72 (stitching rotation) " + shown + " is outside " + std::to_string(BlendParameters::kMinRotation) +
               " to " + std::to_string(BlendParameters::kMaxRotation);
    case KYVRA_STITCHING_SCALEWIDTH:
        return "value 73 (stitching scale width) " + shown + " is neither 0 (automatic) nor " +
               std::to_string(BlendParameters::kMinWidth) + " to " + std::to_string(BlendParameters::kMaxWidth);
    case KYVRA_STITCHING_CROP:
        return "value 74 (stitching crop) " + shown + " is neither 0 nor 1";
    default:
        return "module 'cylb' has no value " + std::to_string(id);
    }
}

// The id is looked up before the pointer is tested, so an unknown id gives kUnknownValue even when
// value is null. On either failure nothing is written.
int BlendParameters::get(int id, int* value) const
{
    int result = 0;
    switch (id) {
    case KYVRA_STITCHING_RADIUS:
        result = radius;
        break;
    case KYVRA_STITCHING_ROTATION:
        result = rotation;
        break;
    case KYVRA_STITCHING_SCALEWIDTH:
        result = scaleWidth;
        break;
    case KYVRA_STITCHING_CROP:
        result = crop;
        break;
    default:
        return kUnknownValue;
    }
    if (!value)
        return kInvalidArgument;
    *value = result;
    return kOk;
}

// Width and height scale independently, so the aspect ratio may change; D, R and T are carried
// over as they are. The current width and height are divisors and must not be 0, which holds for
// setups from readSensorSetups.
SensorSetup SensorSetup::resized(int newWidth, int newHeight) const
{
    SensorSetup out = *this;
    out.width = newWidth;
    out.height = newHeight;
    const double sx = static_cast<double>(newWidth) / width;
    const double sy = static_cast<double>(newHeight) / height;
    // Pixel centres sit at integer coordinates, so the principal point scales
    // about the image's corner at (-0.5, -0.5).
    out.K[0] = K[0] * sx;
    // The skew term contributes to the x coordinate, so it follows the horizontal factor although
    // it multiplies y.
    out.K[1] = K[1] * sx;
    // Halving a 640 pixel wide image with cx = 319.5 gives 320 * 0.5 - 0.5 = 159.5, again the
    // exact centre; plain scaling would give 159.75.
    out.K[2] = (K[2] + 0.5) * sx - 0.5;
    out.K[4] = K[4] * sy;
    out.K[5] = (K[5] + 0.5) * sy - 0.5;
    return out;
}

namespace {

// N is deduced from the destination, so `from` must hold at least that many values: 5 for D, 9 for
// K and R, 3 for T. On failure the destination is left partly filled.
template <size_t N>
bool copyFinite(const double* from, std::array<double, N>& to)
{
    for (size_t i = 0; i < N; ++i) {
        if (!std::isfinite(from[i]))
            return false;
        to[i] = from[i];
    }
    return true;
}

// Expansion along the first row of a row-major 3 x 3 matrix.
double determinant(const std::array<double, 9>& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The camera model reads K as [fx s cx; 0 fy cy; 0 0 1]; anything else in
// the lower rows would be silently ignored, so it is refused instead.
bool usableCameraMatrix(const std::array<double, 9>& K)
{
    // The fixed entries are compared exactly, without tolerance. With them in place the
    // determinant reduces to fx * fy, so the last test refuses focal lengths whose product is
    // vanishingly small; negative ones still pass.
    return K[0] != 0.0 && K[4] != 0.0 && K[3] == 0.0 && K[6] == 0.0 && K[7] == 0.0 && K[8] == 1.0 &&
           std::fabs(determinant(K)) > 1e-12;
}

} // namespace

int readSensorSetups(int n, const int* widths, const int* heights, double** D, double** K, double** R, double** T,
                     std::vector<SensorSetup>& out, std::string* why)
{
    auto refuse = [why](int status, const std::string& text) {
        if (why)
            *why = text;
        return status;
    };
    if (n < 1 || n > KYVRA_MAX_SENSORS)
        return refuse(kInvalidArgument, "a count of " + std::to_string(n) + " sensors; the blender takes 1 to " +
                                            std::to_string(KYVRA_MAX_SENSORS));
    if (!widths || !heights || !D || !K || !R || !T)
        return refuse(kInvalidArgument, "an array of configure is null");
    std::vector<SensorSetup> setups(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string sensor = "sensor " + std::to_string(i);
        if (!D[i] || !K[i] || !R[i] || !T[i])
            return refuse(kInvalidArgument, "a calibration row of " + sensor + " is null");
        SensorSetup& s = setups[static_cast<size_t>(i)];
        s.width = widths[i];
        s.height = heights[i];
        if (s.width <= 0 || s.height <= 0 || s.width > kMaxSensorSide || s.height > kMaxSensorSide)
            return refuse(kBadCalibration, sensor + " is " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                                               "; the blender takes 1 to " + std::to_string(kMaxSensorSide) +
                                               " pixels a side");
        // This has to come before the matrix tests: a comparison with NaN is false, so a rotation
        // holding one would slip past the singularity check below.
        if (!copyFinite(D[i], s.D) || !copyFinite(K[i], s.K) || !copyFinite(R[i], s.R) || !copyFinite(T[i], s.T))
            return refuse(kBadCalibration, "a calibration value of " + sensor + " is not finite");
        if (!usableCameraMatrix(s.K))
            return refuse(kBadCalibration, "the camera matrix K of " + sensor +
                                               " is not [fx s cx; 0 fy cy; 0 0 1] with fx, fy not 0");
        // A true rotation has determinant 1, far from this limit. The test asks only that R can be
        // inverted, not that its rows are orthonormal.
        if (std::fabs(determinant(s.R)) < 1e-9)
            return refuse(kBadCalibration, "the rotation R of " + sensor + " is singular");
    }
    out = std::move(setups);
    return kOk;
}

} // namespace morvex
