// Whether one frame image file of a recording is whole: from its header and
// size alone (the summary), or from every byte (--check), with the reasons
// rig_develop gives for the raw frames it refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "input_file.h"

enum class FrameFileRole { Raw, Developed, Stitched };

struct FrameFileTarget {
    std::string name; // as in the recording: "Frame-000001-RAW_IMAGE0.bmp"
    std::string path; // the name inside the recording's directory
    FrameFileRole role = FrameFileRole::Raw;
    int64_t frameNumber = 0;
};

// What is wrong with a file (damage), or what is no damage but not as the
// capture writes it (note); both empty for a file as it should be.
struct FileVerdict {
    std::optional<std::string> damage;
    std::optional<std::string> note;
};

// From the file's first bytes and its size. A raw frame in another format
// than BMP is decoded whole, as it is rare and its header says too little.
FileVerdict lookAtFrameFile(const FrameFileTarget& target, cv::Size sensorSize);

// From the whole file, as read.
FileVerdict checkFrameFile(const FrameFileTarget& target, const InputFile& file, cv::Size sensorSize);

// The largest file --check reads: the same bound as every image input.
constexpr size_t kMaxCheckedFileBytes = kMaxImageFileBytes;
