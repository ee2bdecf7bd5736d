// The parsing half of reading device_info back: lenient by design, so a
// truncated or malformed file gives zeros instead of a message.
#include <istream>

#include "recording_layout.h"

namespace {

// Formatted extraction that leaves a value at zero (a string empty) once the
// stream has broken off, also for a token that overflows its type.
template <typename T>
bool readToken(std::istream& in, T& value)
{
    T token{};
    if (in >> token) {
        value = token;
        return true;
    }
    value = T{};
    return false;
}

bool readReals(std::istream& in, double* row, int count)
{
    bool complete = true;
    for (int i = 0; i < count; ++i)
        complete = readToken(in, row[i]) && complete;
    return complete;
}

} // namespace

void readDeviceInfoHeader(std::istream& in, DeviceInfoHeader& header)
{
    header = DeviceInfoHeader{};
    bool complete = readToken(in, header.model);
    complete = readToken(in, header.secondId) && complete;
    for (const ParameterField& field : kParameterLine)
        complete = readToken(in, header.*field.member) && complete;
    header.complete = complete;
}

void readSensorCalibration(std::istream& in, int count, int width, int height, SensorCalibrationStores& stores)
{
    stores = SensorCalibrationStores{};
    if (count < 0 || count > KYVRA_MAX_SENSORS) {
        // Not a sensor count any rig can have: nothing is allocated or read.
        stores.complete = false;
        return;
    }
    const size_t n = static_cast<size_t>(count);
    stores.distortion.assign(n * KYVRA_DISTORTION_COUNT, 0.0);
    stores.intrinsics.assign(n * KYVRA_INTRINSICS_COUNT, 0.0);
    stores.rotation.assign(n * KYVRA_ROTATION_COUNT, 0.0);
    stores.translation.assign(n * KYVRA_TRANSLATION_COUNT, 0.0);
    stores.distortionRows.assign(n, nullptr);
    stores.intrinsicsRows.assign(n, nullptr);
    stores.rotationRows.assign(n, nullptr);
    stores.translationRows.assign(n, nullptr);
    stores.widths.assign(n, width);
    stores.heights.assign(n, height);

    bool complete = true;
    for (size_t i = 0; i < n; ++i) {
        stores.distortionRows[i] = &stores.distortion[i * KYVRA_DISTORTION_COUNT];
        stores.intrinsicsRows[i] = &stores.intrinsics[i * KYVRA_INTRINSICS_COUNT];
        stores.rotationRows[i] = &stores.rotation[i * KYVRA_ROTATION_COUNT];
        stores.translationRows[i] = &stores.translation[i * KYVRA_TRANSLATION_COUNT];
        complete = readReals(in, stores.distortionRows[i], KYVRA_DISTORTION_COUNT) && complete;
        complete = readReals(in, stores.intrinsicsRows[i], KYVRA_INTRINSICS_COUNT) && complete;
        complete = readReals(in, stores.rotationRows[i], KYVRA_ROTATION_COUNT) && complete;
        complete = readReals(in, stores.translationRows[i], KYVRA_TRANSLATION_COUNT) && complete;
    }
    stores.complete = complete;
}
