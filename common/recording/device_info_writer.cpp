// saveDeviceInfo: the rig description that opens every recording.
#include <cctype>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "files/atomic_file.h"
#include "device/device_values.h"
#include "base/messages.h"
#include "base/printable_text.h"
#include "recording/recording_layout.h"
#include "device/sdk_error.h"

namespace {

// A text from kyvraGetDeviceValues, released with kyvraFree.
struct DeviceTextRelease {
    void operator()(char* text) const { kyvraFree(text); }
};
using DeviceText = std::unique_ptr<char, DeviceTextRelease>;

DeviceText queryText(KyvraDevice device, int id)
{
    char* text = nullptr;
    checkLibraryCall(kyvraGetDeviceValues(device, id, &text));
    return DeviceText(text);
}

// Reals as %g with precision 6: the stream's default, kept free of any
// global locale so the decimal separator is always a point.
template <size_t N>
void writeRealLine(std::ostream& out, const double (&values)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (i != 0)
            out << ' ';
        out << values[i];
    }
    out << '\n';
}

// The integers of the parameter line, queried in file order. Values 20 to
// 22 only exist on colour rigs: elsewhere they are not queried and stay 0.
DeviceInfoHeader queryParameterLine(KyvraDevice device)
{
    DeviceInfoHeader header;
    for (const ParameterField& field : kParameterLine) {
        const bool colourOnly = field.valueId >= KYVRA_VALUE_20 && field.valueId <= KYVRA_VALUE_22;
        if (!colourOnly || header.color != 0)
            header.*field.member = queryDeviceInt(device, field.valueId);
    }
    return header;
}

// The header line, the parameter line and the empty line after them.
void writeHeaderLines(std::ostream& out, const DeviceInfoHeader& header)
{
    out << header.model << ' ' << header.secondId << '\n';
    const char* separator = "";
    for (const ParameterField& field : kParameterLine) {
        out << separator << header.*field.member;
        separator = " ";
    }
    out << "\n\n";
}

// A string is one token of the file: the next space or line end closes it.
// An empty one or one with whitespace would shift every later token for the
// reader, so such a string is refused with one line naming the value.
bool isSingleToken(const char* text, const char* what, int id)
{
    std::string problem;
    if (text == nullptr)
        problem = "was not delivered";
    else if (*text == '\0')
        problem = "is empty";
    else {
        bool whitespace = false;
        for (const char* c = text; *c != '\0'; ++c)
            whitespace = whitespace || std::isspace(static_cast<unsigned char>(*c));
        if (!whitespace)
            return true;
        // Keep the message one harmless line whatever the text holds.
        problem = "\"" + printable(text) + "\" contains whitespace";
    }
    printMessage(std::string("device_info not written: ") + what + " (value " + std::to_string(id) + ") " + problem);
    return false;
}

} // namespace

bool saveDeviceInfo(KyvraDevice device, DeviceInfoHeader* written, std::string* writtenText)
{
    // The whole text is made first and written at once under a temporary
    // name: device_info appears complete or not at all, and a device query
    // that fails on the way leaves nothing behind.
    std::ostringstream out;
    out.imbue(std::locale::classic());

    // Every query of the first two lines runs before anything is written.
    DeviceText model = queryText(device, KYVRA_DEVICE_MODEL);
    DeviceText secondId = queryText(device, KYVRA_DEVICE_STRING_81);
    DeviceInfoHeader header = queryParameterLine(device);

    if (!isSingleToken(model.get(), "model identifier", KYVRA_DEVICE_MODEL) ||
        !isSingleToken(secondId.get(), "second identification", KYVRA_DEVICE_STRING_81))
        return false;
    header.model = model.get();
    header.secondId = secondId.get();

    writeHeaderLines(out, header);
    model.reset();
    secondId.reset();

    for (int i = 0; i < header.sensorCount; ++i) {
        const SensorCalibration calibration = querySensorCalibration(device, i);
        writeRealLine(out, calibration.distortion);
        writeRealLine(out, calibration.intrinsics);
        writeRealLine(out, calibration.rotation);
        writeRealLine(out, calibration.translation);
        out << '\n';
    }
    const std::string text = out.str();
    // A description that cannot be written whole (a full disk, a directory
    // that refuses new files, a name already taken) counts as one that could
    // not be created: nothing is left under the name.
    if (!writeFileAtomically(kDeviceInfoFileName, reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
        printMessage("failed to open device_info file");
        return false;
    }
    if (written != nullptr)
        *written = header;
    if (writtenText != nullptr)
        *writtenText = text;
    return true;
}
