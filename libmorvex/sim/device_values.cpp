/*
 * Answers queries for single device values by numeric id from a RigDescription. valueTypeOf sorts
 * an id into Int, Text, Reals or None, and the three rigValue functions rely on it to tell an
 * unknown id from one asked for as the wrong type. Real vectors are addressed by a block of
 * consecutive ids, one id per sensor. The output argument of a rigValue function is written only
 * when it returns kOk.
 */
#include "sim/device.h"

#include "runtime/status.h"

namespace morvex {

namespace {

// The per-sensor real vectors: first id, count, member.
struct RealBlock {
    int first;
    int count;
};
// Shared by valueTypeOf and rigValueReals. An entry added here also needs its own case in realsOf,
// whose default hands out the translation.
const RealBlock kRealBlocks[] = {
    {KYVRA_SENSOR_DISTORTION_COEFFS0, KYVRA_DISTORTION_COUNT},
    {KYVRA_SENSOR_INTRINSICS0, KYVRA_INTRINSICS_COUNT},
    {KYVRA_SENSOR_ROTATION0, KYVRA_ROTATION_COUNT},
    {KYVRA_SENSOR_TRANSLATION0, KYVRA_TRANSLATION_COUNT},
};

// Expects the first id of a block, not the id of a particular sensor; anything it does not list
// ends up at T, which has only three elements.
const double* realsOf(const SensorCalibration& sensor, int first)
{
    switch (first) {
    case KYVRA_SENSOR_DISTORTION_COEFFS0:
        return sensor.D.data();
    case KYVRA_SENSOR_INTRINSICS0:
        return sensor.K.data();
    case KYVRA_SENSOR_ROTATION0:
        return sensor.R.data();
    default:
        return sensor.T.data();
    }
}

} // namespace

// `count` is written only for Reals, so callers that need no length may leave it out or pass null.
ValueType valueTypeOf(int id, int* count)
{
    switch (id) {
    case KYVRA_SENSOR_WIDTH:
    case KYVRA_SENSOR_HEIGHT:
    case KYVRA_SENSOR_COUNT:
    case KYVRA_COLOR:
    case KYVRA_STITCHING_RADIUS:
    case KYVRA_STITCHING_ROTATION:
    case KYVRA_STITCHING_SCALEWIDTH:
    case KYVRA_STITCHING_CROP:
        return ValueType::Int;
    case KYVRA_DEVICE_MODEL:
    case KYVRA_DEVICE_STRING_81:
        return ValueType::Text;
    default:
        break;
    }
    if (id >= KYVRA_VALUE_16 && id <= KYVRA_VALUE_22)
        return ValueType::Int;
    for (const RealBlock& block : kRealBlocks) {
        // A block covers KYVRA_MAX_SENSORS ids whatever the rig has, so the id of an absent sensor
        // is still of type Reals here and is turned down later with kNoSuchSensor.
        if (id >= block.first && id < block.first + KYVRA_MAX_SENSORS) {
            if (count != nullptr)
                *count = block.count;
            return ValueType::Reals;
        }
    }
    return ValueType::None;
}

int rigValueInt(const RigDescription& rig, int id, int* value)
{
    int result = 0;
    switch (id) {
    case KYVRA_SENSOR_WIDTH:
        result = rig.width;
        break;
    case KYVRA_SENSOR_HEIGHT:
        result = rig.height;
        break;
    case KYVRA_SENSOR_COUNT:
        result = rig.sensorCount;
        break;
    case KYVRA_COLOR:
        result = rig.color;
        break;
    case KYVRA_STITCHING_RADIUS:
        result = rig.stitchingRadius;
        break;
    case KYVRA_STITCHING_ROTATION:
        result = rig.stitchingRotation;
        break;
    case KYVRA_STITCHING_SCALEWIDTH:
        result = rig.stitchingScaleWidth;
        break;
    case KYVRA_STITCHING_CROP:
        result = rig.stitchingCrop;
        break;
    default:
        if (id >= KYVRA_VALUE_16 && id <= KYVRA_VALUE_22) {
            result = rig.values16to22[static_cast<size_t>(id - KYVRA_VALUE_16)];
            break;
        }
        // Reached only for ids without an integer value, so the type merely picks the error;
        // `*value` stays as it was.
        return valueTypeOf(id) == ValueType::None ? kUnknownValue : kWrongValueType;
    }
    *value = result;
    return kOk;
}

int rigValueReals(const RigDescription& rig, int id, double* values, int count)
{
    int expected = 0;
    const ValueType type = valueTypeOf(id, &expected);
    if (type == ValueType::None)
        return kUnknownValue;
    if (type != ValueType::Reals)
        return kWrongValueType;
    // The length must match exactly: a shorter or longer buffer is refused rather than partly
    // filled.
    if (count != expected)
        return kWrongValueCount;
    for (const RealBlock& block : kRealBlocks) {
        if (id < block.first || id >= block.first + KYVRA_MAX_SENSORS)
            continue;
        const int sensor = id - block.first;
        // On a rig with two sensors, block.first + 1 reads sensor 1 and block.first + 2 gives
        // kNoSuchSensor. The second test keeps the access within `sensors` even if sensorCount
        // claims more entries than it holds.
        if (sensor >= rig.sensorCount || static_cast<size_t>(sensor) >= rig.sensors.size())
            return kNoSuchSensor;
        const double* source = realsOf(rig.sensors[static_cast<size_t>(sensor)], block.first);
        for (int i = 0; i < count; ++i)
            values[i] = source[i];
        return kOk;
    }
    return kUnknownValue;
}

int rigValueText(const RigDescription& rig, int id, std::string& text)
{
    const ValueType type = valueTypeOf(id);
    if (type == ValueType::None)
        return kUnknownValue;
    if (type != ValueType::Text)
        return kWrongValueType;
    // Only two ids are of type Text, so whatever is not the model is KYVRA_DEVICE_STRING_81.
    text = id == KYVRA_DEVICE_MODEL ? rig.model : rig.secondId;
    return kOk;
}

} // namespace morvex
