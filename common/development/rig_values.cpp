#include "rig_values.h"

#include <sstream>

#include "device_info_limits.h"

namespace {

// The rig models whose frame sets this development knows how to develop.
bool isSupportedModel(const std::string& model)
{
    return model == "vorlin6kq2v418" || model == "vorlins6kq2v418";
}

// Tokens before the sensor count: model, second identification, colour.
constexpr int kSensorCountToken = 3;

constexpr int kRealsPerSensor =
    KYVRA_DISTORTION_COUNT + KYVRA_INTRINSICS_COUNT + KYVRA_ROTATION_COUNT + KYVRA_TRANSLATION_COUNT;

// The line for a sensor count no rig can have, or for no count at all.
std::string sensorCountLine(const DeviceInfoHeader& header)
{
    const std::string rigRange = "; a rig has 1 to " + std::to_string(KYVRA_MAX_SENSORS) + " sensors";
    if (header.tokensRead > kSensorCountToken)
        return "device_info gives a sensor count of " + std::to_string(header.sensorCount) + rigRange;
    // The count itself was never read: say what stands there, not a 0 the
    // file does not hold.
    const std::string& token = header.unreadableToken;
    if (token.empty())
        return "device_info ends before its sensor count";
    if (header.tokensRead == kSensorCountToken)
        return "device_info gives a sensor count of " + shownToken(token) + rigRange;
    return "device_info holds " + shownToken(token) + " where an integer belongs, before its sensor count";
}

} // namespace

RigValues readRigValues(const std::string& deviceInfoText)
{
    RigValues values;
    std::istringstream text(deviceInfoText);
    readDeviceInfoHeader(text, values.header);
    // A count out of range reads no block (the reader allocates nothing).
    readSensorCalibration(text, values.header.sensorCount, values.header.sensorWidth, values.header.sensorHeight,
                          values.calibration);
    return values;
}

std::optional<RigValuesRefusal> checkRigValues(const RigValues& values)
{
    const DeviceInfoHeader& header = values.header;
    if (!isSupportedModel(header.model))
        return RigValuesRefusal{true, "This example only works with vorlin6kq2v418 or vorlins6kq2v418"};
    // With no sensor there is no raw frame to develop; more than ten cannot
    // be described by the device's value ids.
    if (header.sensorCount < 1 || header.sensorCount > KYVRA_MAX_SENSORS)
        return RigValuesRefusal{false, sensorCountLine(header)};
    // Only what no library could take stops here: a parameter line that is
    // not whole, or an image size that cannot be held in memory.
    if (std::optional<std::string> unusable = unusableParameter(header))
        return RigValuesRefusal{false, *unusable};
    if (std::optional<std::string> nonFinite = nonFiniteCalibration(values.calibration))
        return RigValuesRefusal{false, *nonFinite};
    return std::nullopt;
}

std::optional<std::string> incompleteCalibrationLine(const RigValues& values)
{
    const SensorCalibrationStores& calibration = values.calibration;
    if (calibration.complete)
        return std::nullopt;
    if (calibration.unreadableToken.empty())
        return "device_info ends before the calibration of all " + std::to_string(values.header.sensorCount) +
               " sensors; the missing values are 0";
    return "device_info holds " + shownToken(calibration.unreadableToken) + " in the calibration of sensor " +
           std::to_string(calibration.realsRead / kRealsPerSensor) +
           " where a number belongs; it and every value after it are 0";
}
