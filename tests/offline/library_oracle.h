// Results computed by driving the device library's modules directly, the
// way the recording's device_info configures them: what rig_develop's files
// are compared against.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "test_recording.h"

// An image file as written, channels and depth unchanged; throws when it
// cannot be read.
cv::Mat readWrittenImage(const std::filesystem::path& file);
// Same size, type and every pixel.
bool samePixels(const cv::Mat& a, const cv::Mat& b);

class LibraryOracle {
public:
    // Initialises the library and configures a debayer filter, an image
    // filter and a blender from the recording; the blender with the
    // calibration of `blendedSensors`, in that order.
    LibraryOracle(const TestRecording& recording, const std::vector<int>& blendedSensors);
    ~LibraryOracle();
    LibraryOracle(const LibraryOracle&) = delete;
    LibraryOracle& operator=(const LibraryOracle&) = delete;

    // The image filter's output for one raw image (debayered first when the
    // recording is colour), copied out of the library's record.
    cv::Mat filtered(const cv::Mat& raw) const;
    // The blender's output for these developed images, copied out.
    cv::Mat stitched(const std::vector<cv::Mat>& developed) const;

private:
    const TestRecording recording_;
    void* debayerFilter_ = nullptr;
    void* imageFilter_ = nullptr;
    void* blender_ = nullptr;
};
