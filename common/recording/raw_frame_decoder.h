// What rig_develop accepts as a raw frame: a whole image, exactly the size of
// the rig's sensors, read as one 8-bit grey channel. BMP files, the format
// the capture writes, are checked by the strict reader (8-bit grey, or 24-bit
// colour read as grey); other formats that other tools may have written are
// decoded as a grayscale read would decode them, but an image of more than 8
// bits per channel or one whose decoder reported damage is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

// Decodes the bytes of the raw frame file `name` into `image`. Returns
// nothing when it is usable, else the whole line that says what is wrong:
// "<name> is 640 x 480; the rig's sensors are 752 x 480", or "Damaged raw
// frame file <name>: <why>".
std::optional<std::string> decodeRawFrame(const std::string& name, const std::vector<unsigned char>& bytes,
                                          cv::Size sensorSize, cv::Mat& image);

// "<name> is 640 x 480; the rig's sensors are 752 x 480".
std::string wrongRawFrameSizeLine(const std::string& name, cv::Size size, cv::Size sensorSize);

// Why bytes are no usable raw frame, as the end of a sentence about the
// file: "it is 640 x 480; the rig's sensors are 752 x 480", "it is not a
// whole image".
struct RawFrameProblem {
    std::string reason;
    bool wrongSize = false; // the image is whole, of another size
    // The whole line decodeRawFrame gives for it.
    std::string lineFor(const std::string& name) const;
};

// "it is 640 x 480; the rig's sensors are 752 x 480".
RawFrameProblem wrongRawFrameSize(cv::Size size, cv::Size sensorSize);

// The same check as decodeRawFrame, with the problem apart from the file's name.
std::optional<RawFrameProblem> rawFrameProblem(const std::vector<unsigned char>& bytes, cv::Size sensorSize,
                                               cv::Mat& image);

// "Damaged raw frame file <name>: <problem>".
std::string damagedRawFrameLine(const std::string& name, const std::string& problem);
