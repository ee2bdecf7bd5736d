// What rig_info says about one frame image file of a recording. A raw frame
// file is judged by the recording layer's reader, exactly as rig_develop
// takes it (raw_frame_file.h), from its headers and size (the summary) or
// from every byte (--check); rig_info only words what it found as damage or
// a note. Developed images and panoramas, which rig_develop writes and never
// reads, are judged here by the strict BMP reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core/types.hpp>

#include "files/input_file.h"
#include "recording/raw_frame_file.h"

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

// From the file's first bytes and its size (a raw frame in another format
// than BMP is decoded whole, as its header says too little).
FileVerdict lookAtFrameFile(const FrameFileTarget& target, cv::Size sensorSize);

// A raw frame file as the reader judged it.
FileVerdict rawFrameVerdict(const RawFrameFile& file);

// A developed image or panorama from the whole file, as read.
FileVerdict checkOutputImage(const FrameFileTarget& target, const InputFile& file, cv::Size sensorSize);

// The largest developed image or panorama --check reads: the same bound as
// every image input.
constexpr size_t kMaxCheckedFileBytes = kMaxImageFileBytes;
