#include "rig_values.h"

#include <utility>

#include "device_info_checks.h"

RigValues readRigValues(const std::string& deviceInfoText)
{
    CheckedDeviceInfo checked = readCheckedDeviceInfo(deviceInfoText);
    RigValues values;
    values.header = std::move(checked.header);
    values.calibration = std::move(checked.calibration);
    values.stop = std::move(checked.stop);
    values.warning = std::move(checked.warning);
    return values;
}

std::optional<RigValuesRefusal> checkRigValues(const RigValues& values)
{
    // The model first: a rig this development does not know is refused
    // whatever its values.
    if (!isDevelopedModel(values.header.model))
        return RigValuesRefusal{true, kUnsupportedModelLine};
    if (values.stop)
        return RigValuesRefusal{false, *values.stop};
    return std::nullopt;
}

std::optional<std::string> incompleteCalibrationLine(const RigValues& values)
{
    return values.warning;
}
