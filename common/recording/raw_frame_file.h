// One raw frame file of a recording, opened, bounded, decoded and judged as
// rig_develop develops it; rig_info reports the same judgement. A raw frame
// is taken only as a regular file under its own name: the capture never
// writes a link, and a copied link may point anywhere, so a link, a FIFO or
// a directory under a raw frame's name is damage.
//
// The judgement comes in two steps, so that a reader can read ahead on one
// thread and decode on others:
//   1. openRawFrameFile: the file's start and size first (a header that
//      disagrees with the file's size, another image size than the
//      sensors', more bytes than any image of the sensor size takes), then,
//      unless only the headers are asked for, the whole file, bounded;
//   2. decodeRawFrameFile: the image itself (raw_frame_decoder.h).
// Looking at headers and sizes alone is step 1 of a BMP without its pixels;
// an image of another format is read and decoded whole even then, as its
// header tells too little.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "files/file_digest.h"
#include "recording/raw_frame_decoder.h"

enum class RawFrameReading {
    HeadersAndSizes, // step 1 without the pixels of a BMP
    EveryByte,       // what rig_develop reads
};

struct RawFrameFile {
    enum class State {
        Missing,    // nothing under the name: the end of the recording
        Damaged,    // problem says why
        Judged,     // its header and size pass; not read whole (HeadersAndSizes)
        Read,       // bytes holds the whole file, for decodeRawFrameFile
        Decoded,    // a usable raw frame (after decodeRawFrameFile)
    };
    State state = State::Missing;
    std::optional<RawFrameProblem> problem;
    std::vector<unsigned char> start; // the file's first bytes
    std::vector<unsigned char> bytes; // the whole file, when Read
    uint64_t fileSize = 0;

    bool usable() const { return state == State::Judged || state == State::Read || state == State::Decoded; }
};

// Step 1 for the raw frame file at path (its name in the recording, or the
// name inside the recording's directory). With `checksum` (the file's line
// in checksums.xxh128) a file read whole whose bytes differ from it is
// Damaged (kChecksumMismatchReason).
RawFrameFile openRawFrameFile(const std::string& path, cv::Size sensorSize, RawFrameReading reading,
                              const FileDigest* checksum = nullptr);

// Step 2 for a file that step 1 left Read: into image, one 8-bit channel of
// the sensor size, when usable (Decoded, the bytes released), else Damaged.
void decodeRawFrameFile(RawFrameFile& file, cv::Size sensorSize, cv::Mat& image);

// Both steps, as rig_develop takes a raw frame; image as above.
RawFrameFile readRawFrameFile(const std::string& path, cv::Size sensorSize, cv::Mat& image,
                              const FileDigest* checksum = nullptr);

// What is no damage but not as the capture writes it, for a usable raw
// frame, from its first bytes: another format than BMP, or a 24-bit colour
// BMP, which rig_develop reads as grey. Nothing for an 8-bit grey BMP.
std::optional<std::string> rawFrameFormatNote(const RawFrameFile& file);
