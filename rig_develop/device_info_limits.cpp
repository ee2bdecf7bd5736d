#include "device_info_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Largest sensor width and height the blender takes: its warp maps address
// source pixels with 16-bit coordinates.
constexpr int kMaxSensorSide = 32000;

struct Limit {
    int DeviceInfoHeader::*member;
    int token;        // position of the value among device_info's tokens
    const char* name; // as the line names it
    int low, high;
    int alsoAllowed;  // one value outside low .. high that is taken too
    bool colourOnly;
    const char* range; // as the line says it
};

constexpr int kNone = std::numeric_limits<int>::min();
constexpr int kMaxInt = std::numeric_limits<int>::max();

// In the order of the parameter line; tokens 0 to 3 are the model, the
// second identification, the colour flag and the sensor count.
const Limit kLimits[] = {
    {&DeviceInfoHeader::sensorWidth, 4, "a sensor width", 1, kMaxSensorSide, kNone, false, "1 to 32000 pixels"},
    {&DeviceInfoHeader::sensorHeight, 5, "a sensor height", 1, kMaxSensorSide, kNone, false, "1 to 32000 pixels"},
    {&DeviceInfoHeader::value16, 6, "an offset (value 16)", -255, 255, kNone, false, "-255 to 255"},
    {&DeviceInfoHeader::value17, 7, "a gain (value 17)", 0, 800, kNone, false, "0 to 800"},
    {&DeviceInfoHeader::value18, 8, "a gamma (value 18)", 10, 1000, kNone, false, "10 to 1000"},
    {&DeviceInfoHeader::value19, 9, "a black level (value 19)", 0, 254, kNone, false, "0 to 254"},
    {&DeviceInfoHeader::value20, 10, "a red gain (value 20)", 0, 800, kNone, true, "0 to 800"},
    {&DeviceInfoHeader::value21, 11, "a green gain (value 21)", 0, 800, kNone, true, "0 to 800"},
    {&DeviceInfoHeader::value22, 12, "a blue gain (value 22)", 0, 800, kNone, true, "0 to 800"},
    {&DeviceInfoHeader::stitchingRadius, 13, "a stitching radius (value 71)", 1, kMaxInt, kNone, false,
     "1 to 2147483647"},
    {&DeviceInfoHeader::stitchingRotation, 14, "a stitching rotation (value 72)", -360, 360, kNone, false,
     "-360 to 360"},
    {&DeviceInfoHeader::stitchingScaleWidth, 15, "a stitching scale width (value 73)", 64, 16384, 0, false,
     "0 or 64 to 16384"},
    {&DeviceInfoHeader::stitchingCrop, 16, "a stitching crop (value 74)", 0, 1, kNone, false, "0 or 1"},
};

bool allowed(const Limit& limit, int value)
{
    return (value >= limit.low && value <= limit.high) || value == limit.alsoAllowed;
}

// "sensor width" of "a sensor width".
std::string withoutArticle(const char* name)
{
    const std::string text = name;
    return text.substr(text.find(' ') + 1);
}

constexpr int kRealsPerSensor =
    KYVRA_DISTORTION_COUNT + KYVRA_INTRINSICS_COUNT + KYVRA_ROTATION_COUNT + KYVRA_TRANSLATION_COUNT;

// "D[3]" for the n-th real (from 0) of a sensor block.
std::string calibrationField(int n)
{
    struct Block {
        const char* name;
        int count;
    };
    const Block blocks[] = {{"D", KYVRA_DISTORTION_COUNT},
                            {"K", KYVRA_INTRINSICS_COUNT},
                            {"R", KYVRA_ROTATION_COUNT},
                            {"T", KYVRA_TRANSLATION_COUNT}};
    for (const Block& block : blocks) {
        if (n < block.count)
            return std::string(block.name) + "[" + std::to_string(n) + "]";
        n -= block.count;
    }
    return "?";
}

} // namespace

// A token of the file in quotes for a message, cut short when it is long,
// bytes that are not printable as \xNN so the line stays one line of text.
std::string shownToken(const std::string& token)
{
    constexpr size_t kShown = 40;
    std::string shown = "\"";
    for (size_t i = 0; i < token.size() && i < kShown; ++i) {
        const unsigned char byte = static_cast<unsigned char>(token[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown + (token.size() > kShown ? "...\"" : "\"");
}

std::optional<std::string> refusedParameter(const DeviceInfoHeader& header)
{
    for (const Limit& limit : kLimits) {
        if (limit.colourOnly && header.color == 0)
            continue;
        const int value = header.*limit.member;
        if (allowed(limit, value))
            continue;
        if (header.tokensRead > limit.token)
            return "device_info gives " + std::string(limit.name) + " of " + std::to_string(value) +
                   "; the library takes " + limit.range;
        // Not read: the 0 it holds is not the file's; say what stands there.
        const std::string& token = header.unreadableToken;
        if (token.empty())
            return "device_info ends before its " + withoutArticle(limit.name);
        if (header.tokensRead == limit.token)
            return "device_info gives " + std::string(limit.name) + " of " + shownToken(token) + "; the library takes " +
                   limit.range;
        return "device_info holds " + shownToken(token) + " where an integer belongs, before its " +
               withoutArticle(limit.name);
    }
    return std::nullopt;
}

std::optional<std::string> nonFiniteCalibration(const SensorCalibrationStores& calibration)
{
    const std::string& token = calibration.unreadableToken;
    if (token.empty())
        return std::nullopt;
    // The reader stops at a token that stream extraction refuses; a number
    // of its own only when it stands for infinity, not-a-number or a
    // magnitude beyond a double.
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(token.c_str(), &end);
    const bool whole = end != token.c_str() && *end == '\0';
    const bool overflow = errno == ERANGE && std::fabs(value) > 1.0;
    if (!whole || (std::isfinite(value) && !overflow))
        return std::nullopt;
    const int sensor = calibration.realsRead / kRealsPerSensor;
    return "device_info gives the calibration value " + shownToken(token) + " for " +
           calibrationField(calibration.realsRead % kRealsPerSensor) + " of sensor " + std::to_string(sensor) +
           "; the library takes finite numbers only";
}
