// The developed images of a frame set as the preview shows them: JPEG
// images, the panorama scaled down to at most kMaxPanoramaWidth pixels wide.
#pragma once

#include <optional>

#include <opencv2/core/mat.hpp>

#include "preview/preview_exchange.h"

constexpr int kMaxPanoramaWidth = 1920;
constexpr int kPreviewJpegQuality = 80;

// The JPEG of `image` (8-bit, one or three channels in stored order); empty
// when the encoder refuses it.
std::optional<PreviewImage> encodePreviewImage(const cv::Mat& image);

// The panorama as shown: as it is up to kMaxPanoramaWidth pixels wide,
// wider ones scaled down to that width with their aspect kept.
cv::Mat panoramaForPreview(const cv::Mat& panorama);
