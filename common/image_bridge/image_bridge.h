// Views between SDK image records and OpenCV matrices. No pixel is ever
// copied: each result shares the pixel buffer of its source, so the source
// must stay alive, and in place, while the view is used.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "kyvra.h"

// Whether convertImage accepts the record's layout.
bool isConvertible(const _KyvraImage& image);

// Why convertImage would refuse the record, in the line it would print
// before aborting; nothing when it can be viewed. For callers that must go
// on after a record they cannot use.
std::optional<std::string> unviewableReason(const _KyvraImage& image);

// Record to matrix. Accepts backend 1 with format 0 (CV_8UC1) or 2 (CV_8UC3);
// any other layout prints "Unknown image backend/format B/F" and aborts.
// The matrix owns nothing; the record keeps its pixels.
void convertImage(const _KyvraImage& image, cv::Mat& matrix);
inline void convertImage(std::shared_ptr<_KyvraImage> image, cv::Mat& matrix)
{
    convertImage(*image, matrix);
}

// Raw sensor record to a one-channel 8-bit matrix, whatever backend and
// format hold: every raw image is stored as one byte per pixel.
void convertRawImage(const _KyvraImage& image, cv::Mat& matrix);

// Matrix to record. Clears the whole record, then describes the matrix's
// pixels: CV_8UC1 gives format 0, CV_8UC3 format 2; any other type prints
// "Unknown image type T" and aborts. The record owns nothing: the matrix must
// outlive every library call that reads it.
void convertMatrix(const cv::Mat& matrix, _KyvraImage* record);
