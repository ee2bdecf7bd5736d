/*
 * Carries the checked reading of device_info over into RigValues, and afterwards splits its
 * findings: a stop line becomes the refusal, while the layout and warning lines are only
 * collected.
 */
#include "development/rig_values.h"

#include <utility>

#include "recording/device_info_checks.h"

RigValues readRigValues(const std::string& deviceInfoText)
{
    CheckedDeviceInfo checked = readCheckedDeviceInfo(deviceInfoText);
    RigValues values;
    values.header = std::move(checked.header);
    values.calibration = std::move(checked.calibration);
    values.stop = std::move(checked.stop);
    values.unsupportedModel = checked.unsupportedModel;
    values.layout = std::move(checked.layout);
    values.warning = std::move(checked.warning);
    return values;
}

std::optional<RigValuesRefusal> checkRigValues(const RigValues& values)
{
    // The recording layer's checks judged the model first.
    if (values.stop)
        return RigValuesRefusal{values.unsupportedModel, *values.stop};
    return std::nullopt;
}

std::vector<std::string> warningLines(const RigValues& values)
{
    std::vector<std::string> lines;
    // The braced list holds copies of both optionals; an empty one adds no line, so a layout
    // finding alone gives one entry.
    for (const std::optional<std::string>& line : {values.layout, values.warning})
        if (line)
            lines.push_back(*line);
    return lines;
}
