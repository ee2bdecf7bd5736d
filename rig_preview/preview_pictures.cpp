/*
 * Prepares images for the preview: one function brings a wide panorama down to the width limit,
 * the other turns an image into a JPEG with its size, so the worker scales first and encodes the
 * result.
 */
#include "preview_pictures.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

std::optional<PreviewImage> encodePreviewImage(const cv::Mat& image)
{
    PreviewImage encoded;
    if (!cv::imencode(".jpg", image, encoded.jpeg, {cv::IMWRITE_JPEG_QUALITY, kPreviewJpegQuality}))
        return std::nullopt;
    encoded.width = image.cols;
    encoded.height = image.rows;
    return encoded;
}

cv::Mat panoramaForPreview(const cv::Mat& panorama)
{
    // The returned Mat shares its pixels with the argument; nothing is copied here.
    if (panorama.cols <= kMaxPanoramaWidth)
        return panorama;
    const double scale = static_cast<double>(kMaxPanoramaWidth) / panorama.cols;
    // 3840 x 1000 becomes 1920 x 500. A 10000 x 2 strip would round to height 0, which cv::resize
    // does not accept, hence the minimum of 1.
    const int height = std::max(1, static_cast<int>(std::lround(panorama.rows * scale)));
    cv::Mat scaled;
    // Area averaging: every source pixel counts, so fine detail does not alias.
    cv::resize(panorama, scaled, cv::Size(kMaxPanoramaWidth, height), 0, 0, cv::INTER_AREA);
    return scaled;
}
