// Recordings made directly on disk for the tests: a device_info text in the
// layout rig_capture writes and raw frame files with a known pattern.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

struct TestSensorCalibration {
    std::array<double, 5> D{};
    std::array<double, 9> K{};
    std::array<double, 9> R{};
    std::array<double, 3> T{};
};

struct TestRecording {
    std::string model = "vorlin6kq2v418";
    std::string secondId = "TEST-00001";
    int color = 1;
    int sensorCount = 5;
    int width = 752;
    int height = 480;
    std::array<int, 7> values16to22{0, 100, 100, 0, 100, 100, 100}; // neutral filter settings
    std::array<int, 4> stitching{5000000, 0, 1000, 1};               // values 71 .. 74
    std::vector<TestSensorCalibration> sensors;                      // sensorCount entries
};

// The default rig: colour, five sensors of 752 x 480 with the maker's calibration.
TestRecording defaultRigRecording();
// The first sensorCount sensors of the default rig in mono (more than five
// repeat the last). Fewer than five do not go round, so the panorama is not
// cropped to rows that all columns cover.
TestRecording monoRecording(int sensorCount);
// The stereo rig model with ten sensors: sensors 2j and 2j + 1 look where
// sensor j of the default rig looks, 80 mm apart vertically.
TestRecording stereoRigRecording();

// The device_info text as rig_capture writes it (reals in %g form).
std::string deviceInfoText(const TestRecording& recording);
void writeDeviceInfo(const std::filesystem::path& dir, const TestRecording& recording);
// The device_info text with its n-th whitespace-separated token (from 0)
// replaced: 0 model, 1 identification, 2 colour, 3 count, 4 width, 5 height,
// 6 .. 12 values 16 .. 22, 13 .. 16 values 71 .. 74, then the reals.
std::string withToken(const std::string& text, int n, const std::string& token);

// A deterministic raw sensor image: a mosaic-like pattern that differs per
// frame and sensor, so mixed-up files show in the results.
cv::Mat rawTestImage(int width, int height, int frameNumber, int sensor);
// The raw images of every sensor of one frame set, as writeRawFrames writes them.
std::vector<cv::Mat> rawTestFrameSet(const TestRecording& recording, int frameNumber);
// Raw frame files of frame sets 1 .. frameSets for every sensor.
void writeRawFrames(const std::filesystem::path& dir, const TestRecording& recording, int frameSets);
// device_info and the raw frames together.
void writeRecording(const std::filesystem::path& dir, const TestRecording& recording, int frameSets);
