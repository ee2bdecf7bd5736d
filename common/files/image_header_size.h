// What an image file's first bytes and its size tell before it is decoded:
// the image size its header declares, and how large a file of a known image
// size can reasonably be. Inputs of a known size are judged by these before
// they are read whole or decoded, so that a huge file is refused at once and
// a small file that declares a huge image never reaches a decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

// How much of a file's start is read to find its header: enough for every
// format's header, and for a JPEG's frame header after its usual metadata.
constexpr size_t kImageHeaderBytes = 64 * 1024;

// The width and height the header of a BMP, PNG, JPEG, TIFF, WebP or
// PGM/PPM/PBM/PAM file declares, from the file's first bytes (or all of
// them). Nothing when the format is none of these, or the header is not
// within `start`, or it declares no size of its own: the decoder then judges
// the file, within OpenCV's own limit of a gigapixel.
std::optional<cv::Size> declaredImageSize(const std::vector<unsigned char>& start);

// The most bytes a file of an image of `size` may have in any of the formats
// read: up to four channels of 32-bit samples, uncompressed, plus a
// mebibyte of headers and metadata. A compressed image of noise grows at
// most a little beyond its pixels, so this is far above any true file.
uint64_t maxImageFileBytes(cv::Size size);
