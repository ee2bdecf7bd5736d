// The parsing half of reading device_info back: lenient by design, so a
// truncated or malformed file gives zeros instead of a message.
#include <istream>

#include "recording/recording_layout.h"

namespace {

// Formatted extraction that leaves a value at zero (a string empty) once the
// stream has broken off, also for a token that overflows its type. At the
// first break that is not the end of the file, the offending token is kept
// for the message that says where the file went wrong; the stream stays
// broken, so every later value stays zero as before.
template <typename T>
bool readToken(std::istream& in, T& value, int& readCount, std::string& unreadable)
{
    const std::istream::pos_type start = in.tellg(); // -1 once the stream broke off
    T token{};
    if (in >> token) {
        value = token;
        ++readCount;
        return true;
    }
    value = T{};
    if (start != std::istream::pos_type(-1) && unreadable.empty()) {
        in.clear();
        in.seekg(start);
        std::string word;
        if (in >> word)
            unreadable = word;
        in.setstate(std::ios::failbit);
    }
    return false;
}

bool readReals(std::istream& in, double* row, int count, SensorCalibrationStores& stores)
{
    bool complete = true;
    for (int i = 0; i < count; ++i)
        complete = readToken(in, row[i], stores.realsRead, stores.unreadableToken) && complete;
    return complete;
}

} // namespace

void readDeviceInfoHeader(std::istream& in, DeviceInfoHeader& header)
{
    header = DeviceInfoHeader{};
    int& count = header.tokensRead;
    std::string& unreadable = header.unreadableToken;
    bool complete = readToken(in, header.model, count, unreadable);
    complete = readToken(in, header.secondId, count, unreadable) && complete;
    for (const ParameterField& field : kParameterLine)
        complete = readToken(in, header.*field.member, count, unreadable) && complete;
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
        complete = readReals(in, stores.distortionRows[i], KYVRA_DISTORTION_COUNT, stores) && complete;
        complete = readReals(in, stores.intrinsicsRows[i], KYVRA_INTRINSICS_COUNT, stores) && complete;
        complete = readReals(in, stores.rotationRows[i], KYVRA_ROTATION_COUNT, stores) && complete;
        complete = readReals(in, stores.translationRows[i], KYVRA_TRANSLATION_COUNT, stores) && complete;
    }
    stores.complete = complete;
}
