#include "sim/sensor_response.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "geometry/vignetting.h"

namespace morvex {

namespace {

// Noise samples are read from a table at a pseudo-random start per row:
// far cheaper per frame than drawing each sample, and still a different
// pattern in every frame set, row and sensor.
constexpr uint32_t kNoiseTableSize = 1u << 16;

uint32_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

} // namespace

SensorResponse::SensorResponse(const SensorPhotometry& photometry, int sensor, int width, int height)
    : sensor_(sensor)
{
    const double gain = photometry.gainOf(sensor);
    if (gain != 1.0 || photometry.vignette != 0.0) {
        factor_.create(height, width, CV_32FC1);
        const ImageRadius radius(width, height);
        for (int y = 0; y < height; ++y) {
            float* f = factor_.ptr<float>(y);
            for (int x = 0; x < width; ++x)
                f[x] = static_cast<float>(gain * (1.0 - photometry.vignette * radius.squared(x, y)));
        }
    }
    if (photometry.noise > 0.0) {
        cv::Mat samples(1, static_cast<int>(kNoiseTableSize), CV_32FC1);
        cv::RNG rng(0x5eed0fu + static_cast<uint64_t>(sensor));
        rng.fill(samples, cv::RNG::NORMAL, 0.0, photometry.noise);
        noise_.assign(samples.ptr<float>(0), samples.ptr<float>(0) + kNoiseTableSize);
    }
}

void SensorResponse::apply(int64_t frameIndex, cv::Mat& raw) const
{
    if (ideal())
        return;
    const uint32_t mask = kNoiseTableSize - 1;
    for (int y = 0; y < raw.rows; ++y) {
        uint8_t* row = raw.ptr<uint8_t>(y);
        const float* factor = factor_.empty() ? nullptr : factor_.ptr<float>(y);
        const uint32_t start =
            noise_.empty() ? 0 : mix((static_cast<uint64_t>(frameIndex) << 24) ^ (static_cast<uint64_t>(sensor_) << 16) ^
                                     static_cast<uint64_t>(y));
        for (int x = 0; x < raw.cols; ++x) {
            float value = row[x];
            if (factor)
                value *= factor[x];
            if (!noise_.empty())
                value += noise_[(start + static_cast<uint32_t>(x)) & mask];
            row[x] = static_cast<uint8_t>(std::min(255, std::max(0, static_cast<int>(value + 0.5f))));
        }
    }
}

} // namespace morvex
