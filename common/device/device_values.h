// Device value queries whose failure ends the program through its reporter
// (sdk_error.h), which never returns.
#pragma once

#include <cstddef>

#include "kyvra.h"
#include "device/sdk_error.h"

inline int queryDeviceInt(KyvraDevice device, int id)
{
    int value = 0;
    checkLibraryCall(kyvraGetDeviceValuei(device, id, &value));
    return value;
}

// Exactly N reals, the count the value has.
template <std::size_t N>
void queryDeviceReals(KyvraDevice device, int id, double (&values)[N])
{
    checkLibraryCall(kyvraGetDeviceValuerv(device, id, values, static_cast<int>(N)));
}

// The calibration a rig carries for one sensor, in the order it is queried:
// distortion coefficients, camera matrix, rotation, translation.
struct SensorCalibration {
    double distortion[KYVRA_DISTORTION_COUNT];
    double intrinsics[KYVRA_INTRINSICS_COUNT];
    double rotation[KYVRA_ROTATION_COUNT];
    double translation[KYVRA_TRANSLATION_COUNT];
};

inline SensorCalibration querySensorCalibration(KyvraDevice device, int sensor)
{
    SensorCalibration calibration;
    queryDeviceReals(device, KYVRA_SENSOR_DISTORTION_COEFFS0 + sensor, calibration.distortion);
    queryDeviceReals(device, KYVRA_SENSOR_INTRINSICS0 + sensor, calibration.intrinsics);
    queryDeviceReals(device, KYVRA_SENSOR_ROTATION0 + sensor, calibration.rotation);
    queryDeviceReals(device, KYVRA_SENSOR_TRANSLATION0 + sensor, calibration.translation);
    return calibration;
}
