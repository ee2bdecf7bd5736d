/*
 * Makes camera rig recordings in memory and puts them on disk for tests to read. The recording
 * builders start from the built-in sensor table and change what a variant needs. The result is
 * then rendered as device_info text and as computed raw images, both of which depend only on their
 * inputs. A test can therefore build the expected images again instead of reading the files back.
 */
#include "test_recording.h"

#include <cstdio>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "recording/recording_layout.h"
#include "sensors.h"

namespace fs = std::filesystem;

namespace {

// The copies take their length from the table's arrays, so those must not be longer than the 5, 9,
// 9 and 3 values of the destination. The entry is not range-checked.
TestSensorCalibration fromBuiltinTable(int entry)
{
    TestSensorCalibration sensor;
    const SensorCalibrationEntry& source = sensors[entry];
    std::copy(std::begin(source.D), std::end(source.D), sensor.D.begin());
    std::copy(std::begin(source.K), std::end(source.K), sensor.K.begin());
    std::copy(std::begin(source.R), std::end(source.R), sensor.R.begin());
    std::copy(std::begin(source.T), std::end(source.T), sensor.T.begin());
    return sensor;
}

// %g keeps six significant digits, so a value read back can differ from the one in memory:
// 376.12345 is written as 376.123.
template <size_t N>
void appendReals(std::string& text, const std::array<double, N>& values)
{
    for (size_t i = 0; i < N; ++i) {
        char real[32];
        std::snprintf(real, sizeof real, "%g", values[i]);
        text += (i == 0 ? "" : " ");
        text += real;
    }
    text += "\n";
}

} // namespace

TestRecording defaultRigRecording()
{
    TestRecording recording;
    for (int i = 0; i < kComposedSensorCount; ++i)
        recording.sensors.push_back(fromBuiltinTable(i));
    return recording;
}

TestRecording monoRecording(int sensorCount)
{
    TestRecording recording = defaultRigRecording();
    recording.color = 0;
    recording.sensorCount = sensorCount;
    // The fill value matters only when the list grows: a count of 7 keeps entries 0 to 4 and adds
    // two copies of entry 4.
    recording.sensors.resize(static_cast<size_t>(sensorCount), recording.sensors.back());
    recording.stitching[3] = 0;
    return recording;
}

TestRecording stereoRigRecording()
{
    TestRecording recording;
    // The count set below must stay twice kComposedSensorCount, because images are made per
    // sensorCount but calibrations are written per entry of sensors.
    recording.model = "vorlins6kq2v418";
    recording.secondId = "TEST-00002";
    recording.sensorCount = 10;
    for (int j = 0; j < kComposedSensorCount; ++j) {
        const TestSensorCalibration base = fromBuiltinTable(j);
        for (double dy : {-40.0, 40.0}) {
            // Moving the centre C = -R^T T by dy along the vertical changes T
            // by -dy times column 1 of R.
            TestSensorCalibration sensor = base;
            // R is stored row by row, so column 1 is entries 1, 4 and 7. The offset -40 comes
            // first and gives the even-numbered sensor of each pair.
            for (int row = 0; row < 3; ++row)
                sensor.T[row] -= dy * base.R[3 * row + 1];
            recording.sensors.push_back(sensor);
        }
    }
    return recording;
}

std::string deviceInfoText(const TestRecording& recording)
{
    std::string text = recording.model + " " + recording.secondId + "\n";
    text += std::to_string(recording.color) + " " + std::to_string(recording.sensorCount) + " " +
            std::to_string(recording.width) + " " + std::to_string(recording.height);
    for (int value : recording.values16to22)
        text += " " + std::to_string(value);
    for (int value : recording.stitching)
        text += " " + std::to_string(value);
    text += "\n\n";
    // Each sensor adds 5 + 9 + 9 + 3 = 26 tokens after the 17 leading ones, so for withToken the K
    // of sensor 1 starts at token 17 + 26 + 5 = 48.
    for (const TestSensorCalibration& sensor : recording.sensors) {
        appendReals(text, sensor.D);
        appendReals(text, sensor.K);
        appendReals(text, sensor.R);
        appendReals(text, sensor.T);
        text += "\n";
    }
    return text;
}

void writeDeviceInfo(const fs::path& dir, const TestRecording& recording)
{
    std::FILE* file = std::fopen((dir / kDeviceInfoFileName).c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot write device_info in " + dir.string());
    const std::string text = deviceInfoText(recording);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

cv::Mat rawTestImage(int width, int height, int frameNumber, int sensor)
{
    cv::Mat image(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            // Smooth ramps plus a checker that a mosaic sensor would show.
            const int base = (x / 3 + y / 2 + 37 * sensor + 11 * frameNumber) & 0x7F;
            // The sum peaks at 127 + 96 = 223, so the cast never wraps. For frame 1, sensor 0, x =
            // 3, y = 2 it is 13 + 32 = 45.
            const int site = ((x & 1) + 2 * (y & 1)) * 32;
            row[x] = static_cast<uint8_t>(base + site);
        }
    }
    return image;
}

std::vector<cv::Mat> rawTestFrameSet(const TestRecording& recording, int frameNumber)
{
    std::vector<cv::Mat> images;
    for (int sensor = 0; sensor < recording.sensorCount; ++sensor)
        images.push_back(rawTestImage(recording.width, recording.height, frameNumber, sensor));
    return images;
}

void writeRawFrames(const fs::path& dir, const TestRecording& recording, int frameSets)
{
    // Frame numbers start at 1, sensor numbers at 0.
    for (int frame = 1; frame <= frameSets; ++frame) {
        const std::vector<cv::Mat> images = rawTestFrameSet(recording, frame);
        for (int sensor = 0; sensor < recording.sensorCount; ++sensor) {
            const fs::path name = dir / rawFrameFileName(frame, sensor);
            if (!cv::imwrite(name.string(), images[static_cast<size_t>(sensor)]))
                throw std::runtime_error("cannot write " + name.string());
        }
    }
}

void writeRecording(const fs::path& dir, const TestRecording& recording, int frameSets)
{
    writeDeviceInfo(dir, recording);
    writeRawFrames(dir, recording, frameSets);
}

// An n past the last token appends the new token to the text; n must not be negative.
std::string withToken(const std::string& text, int n, const std::string& token)
{
    size_t pos = 0;
    for (int i = 0;; ++i) {
        pos = text.find_first_not_of(" \n", pos);
        const size_t end = text.find_first_of(" \n", pos);
        // A last token may end the text without a separator; substr would throw for npos, but
        // gives an empty tail for the text's size.
        if (i == n)
            return text.substr(0, pos) + token + text.substr(end == std::string::npos ? text.size() : end);
        pos = end;
    }
}
