#include "device_info_limits.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The tokens of device_info up to the parameter line, from 0: model, second
// identification, colour, sensor count, then these, in file order.
constexpr int kFirstCheckedToken = 4;
const char* const kParameterNames[] = {
    "sensor width",
    "sensor height",
    "value 16",
    "value 17",
    "value 18",
    "value 19",
    "value 20",
    "value 21",
    "value 22",
    "stitching radius (value 71)",
    "stitching rotation (value 72)",
    "stitching scale width (value 73)",
    "stitching crop (value 74)",
};
constexpr int kCheckedTokens = static_cast<int>(sizeof kParameterNames / sizeof kParameterNames[0]);

// The largest image of the sensor size: the developed image of a colour
// rig has three bytes a pixel, a raw frame one. A row must fit the signed
// 32-bit step of an image record, and the whole image one object of this
// address space (ptrdiff_t), whatever library takes it.
std::optional<std::string> unaddressableSize(const DeviceInfoHeader& header)
{
    const uint64_t channels = header.color != 0 ? 3 : 1;
    const uint64_t rowBytes = static_cast<uint64_t>(header.sensorWidth) * channels;
    const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(header.sensorHeight); // rowBytes < 2^33, height < 2^31: no overflow
    const std::string size = "device_info gives a sensor size of " + std::to_string(header.sensorWidth) + " x " +
                             std::to_string(header.sensorHeight) + ": ";
    const std::string image = channels == 3 ? "a colour image" : "an image";
    if (rowBytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return size + "a row of " + image + " takes " + std::to_string(rowBytes) +
               " bytes, more than an image record's row step can hold (2147483647)";
    if (imageBytes > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return size + image + " of that size takes " + std::to_string(imageBytes) +
               " bytes, more than this machine can address";
    return std::nullopt;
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

std::optional<std::string> unusableParameter(const DeviceInfoHeader& header)
{
    if (!header.complete && header.tokensRead >= kFirstCheckedToken &&
        header.tokensRead < kFirstCheckedToken + kCheckedTokens) {
        // Reading stopped here: every value from here on would go to the
        // library as a 0 that the file does not hold.
        const std::string name = kParameterNames[header.tokensRead - kFirstCheckedToken];
        if (header.unreadableToken.empty())
            return "device_info ends before its " + name;
        return "device_info gives " + shownToken(header.unreadableToken) + " as its " + name +
               "; it must be a whole number from -2147483648 to 2147483647";
    }
    if (header.sensorWidth < 1)
        return "device_info gives a sensor width of " + std::to_string(header.sensorWidth) +
               "; an image is at least 1 pixel wide";
    if (header.sensorHeight < 1)
        return "device_info gives a sensor height of " + std::to_string(header.sensorHeight) +
               "; an image is at least 1 pixel high";
    return unaddressableSize(header);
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
