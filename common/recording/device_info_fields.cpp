// Which device value each integer of the parameter line of device_info
// holds: shared by the writer and the reader, so they agree position by
// position.
#include "recording/recording_layout.h"

const ParameterField kParameterLine[15] = {
    {KYVRA_COLOR, &DeviceInfoHeader::color},
    {KYVRA_SENSOR_COUNT, &DeviceInfoHeader::sensorCount},
    {KYVRA_SENSOR_WIDTH, &DeviceInfoHeader::sensorWidth},
    {KYVRA_SENSOR_HEIGHT, &DeviceInfoHeader::sensorHeight},
    {KYVRA_VALUE_16, &DeviceInfoHeader::value16},
    {KYVRA_VALUE_17, &DeviceInfoHeader::value17},
    {KYVRA_VALUE_18, &DeviceInfoHeader::value18},
    {KYVRA_VALUE_19, &DeviceInfoHeader::value19},
    {KYVRA_VALUE_20, &DeviceInfoHeader::value20},
    {KYVRA_VALUE_21, &DeviceInfoHeader::value21},
    {KYVRA_VALUE_22, &DeviceInfoHeader::value22},
    {KYVRA_STITCHING_RADIUS, &DeviceInfoHeader::stitchingRadius},
    {KYVRA_STITCHING_ROTATION, &DeviceInfoHeader::stitchingRotation},
    {KYVRA_STITCHING_SCALEWIDTH, &DeviceInfoHeader::stitchingScaleWidth},
    {KYVRA_STITCHING_CROP, &DeviceInfoHeader::stitchingCrop},
};
