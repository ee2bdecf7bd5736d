#include "recording/device_info_checks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/printable_text.h"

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

// Tokens before the sensor count: model, second identification, colour.
constexpr int kSensorCountToken = 3;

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
// escaped (printable_text.h) so the line stays one harmless line of text.
std::string shownToken(const std::string& token)
{
    constexpr size_t kShown = 40;
    return "\"" + printable(std::string_view(token).substr(0, kShown)) + (token.size() > kShown ? "...\"" : "\"");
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

bool isDevelopedModel(const std::string& model)
{
    return model == "vorlin6kq2v418" || model == "vorlins6kq2v418";
}

std::optional<std::string> unusableSensorCount(const DeviceInfoHeader& header)
{
    // With no sensor there is no raw frame file to miss, so a run would
    // never end; more than ten cannot be described by the device's value ids.
    const int count = header.sensorCount;
    if (count >= 1 && count <= KYVRA_MAX_SENSORS && header.tokensRead > kSensorCountToken)
        return std::nullopt;
    const std::string rigRange = "; a rig has 1 to " + std::to_string(KYVRA_MAX_SENSORS) + " sensors";
    if (header.tokensRead > kSensorCountToken)
        return "device_info gives a sensor count of " + std::to_string(count) + rigRange;
    // The count itself was never read: say what stands there, not a 0 the
    // file does not hold.
    const std::string& token = header.unreadableToken;
    if (token.empty())
        return std::string("device_info ends before its sensor count");
    if (header.tokensRead == kSensorCountToken)
        return "device_info gives a sensor count of " + shownToken(token) + rigRange;
    return "device_info holds " + shownToken(token) + " where an integer belongs, before its sensor count";
}

std::optional<std::string> incompleteCalibration(const DeviceInfoHeader& header,
                                                 const SensorCalibrationStores& calibration)
{
    if (calibration.complete)
        return std::nullopt;
    if (calibration.unreadableToken.empty())
        return "device_info ends before the calibration of all " + std::to_string(header.sensorCount) +
               " sensors; the missing values are 0";
    return "device_info holds " + shownToken(calibration.unreadableToken) + " in the calibration of sensor " +
           std::to_string(calibration.realsRead / kRealsPerSensor) +
           " where a number belongs; it and every value after it are 0";
}

namespace {

// One line of the layout the capture writes: how many values it holds and
// what it is called in a message.
struct LayoutLine {
    int values;
    std::string name;
};

std::vector<LayoutLine> captureLayout(int sensors)
{
    std::vector<LayoutLine> layout{{2, "the header line"},
                                   {static_cast<int>(sizeof kParameterLine / sizeof kParameterLine[0]),
                                    "the parameter line"},
                                   {0, "the empty line after the parameter line"}};
    for (int sensor = 0; sensor < sensors; ++sensor) {
        const std::string of = " of sensor " + std::to_string(sensor);
        layout.push_back({KYVRA_DISTORTION_COUNT, "the D line" + of});
        layout.push_back({KYVRA_INTRINSICS_COUNT, "the K line" + of});
        layout.push_back({KYVRA_ROTATION_COUNT, "the R line" + of});
        layout.push_back({KYVRA_TRANSLATION_COUNT, "the T line" + of});
        layout.push_back({0, "the empty line after the calibration" + of});
    }
    return layout;
}

struct TextLine {
    int values = 0;
    bool ended = false; // by a line feed
};

std::vector<TextLine> linesOf(const std::string& text)
{
    std::vector<TextLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        TextLine counted;
        counted.ended = !in.eof();
        std::istringstream words(line);
        for (std::string word; words >> word;)
            ++counted.values;
        lines.push_back(counted);
    }
    return lines;
}

std::string valuesText(int count)
{
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

} // namespace

std::optional<std::string> unusualLayout(const std::string& text, const CheckedDeviceInfo& checked)
{
    const std::vector<TextLine> lines = linesOf(text);
    const int withValues = static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [](const TextLine& line) { return line.values > 0; }));
    if (withValues <= 1)
        return std::nullopt; // all values on one line read the same
    const std::vector<LayoutLine> layout = captureLayout(checked.header.sensorCount);
    // The values the reader took before it broke off at one it could not
    // read; lines from the one holding that value on are not judged.
    const bool brokeOff = !checked.header.unreadableToken.empty() || !checked.calibration.unreadableToken.empty();
    const int readValues = checked.header.tokensRead + checked.calibration.realsRead;
    int lastWithValues = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].values > 0)
            lastWithValues = static_cast<int>(i);
    int before = 0; // values on the lines before this one
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (brokeOff && before + line.values > readValues)
            return std::nullopt;
        const int expected = i < layout.size() ? layout[i].values : 0;
        // A last line cut short is the end of the file, said elsewhere.
        const bool cutShort = static_cast<int>(i) == lastWithValues && line.values < expected &&
                              (!line.ended || !checked.calibration.complete || !checked.header.complete);
        if (line.values != expected && !cutShort) {
            const std::string where = i < layout.size() ? " (" + layout[i].name + ")"
                                                        : " (after the calibration of every sensor)";
            return "device_info line " + std::to_string(i + 1) + " holds " + valuesText(line.values) +
                   " where the capture writes " + std::to_string(expected) + where +
                   "; the values are read one after the other, so those after it may stand in other places";
        }
        before += line.values;
    }
    return std::nullopt;
}

CheckedDeviceInfo readCheckedDeviceInfo(const std::string& text)
{
    CheckedDeviceInfo checked;
    std::istringstream in(text);
    readDeviceInfoHeader(in, checked.header);
    // Before any sensor block is read: a count or a parameter line that
    // cannot go to the library stops everything.
    checked.stop = unusableSensorCount(checked.header);
    if (!checked.stop)
        checked.stop = unusableParameter(checked.header);
    const DeviceInfoHeader& header = checked.header;
    if (!checked.stop) {
        readSensorCalibration(in, header.sensorCount, header.sensorWidth, header.sensorHeight, checked.calibration);
        checked.calibrationRead = true;
        checked.stop = nonFiniteCalibration(checked.calibration);
    }
    // The model comes first: a rig the development does not know is refused
    // whatever its values (which are still read, to tell what the rig is).
    if (!isDevelopedModel(header.model)) {
        checked.stop = kUnsupportedModelLine;
        checked.unsupportedModel = true;
        return checked;
    }
    if (checked.stop)
        return checked;
    checked.layout = unusualLayout(text, checked);
    checked.warning = incompleteCalibration(header, checked.calibration);
    return checked;
}
