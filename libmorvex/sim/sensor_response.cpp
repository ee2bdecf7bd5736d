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
    : sensor_(sensor), width_(std::max(width, 0))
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
        // The table goes on past its end with its own start, so a row's
        // samples are one contiguous run wherever in the table it starts.
        noise_.resize(kNoiseTableSize + static_cast<size_t>(width_));
        const float* table = samples.ptr<float>(0);
        for (size_t i = 0; i < noise_.size(); ++i)
            noise_[i] = table[i & (kNoiseTableSize - 1)];
    }
}

namespace {

// raw * factor + noise, rounded and clamped to a byte; either table may be
// absent. Kept free of branches inside the row, so that it vectorises: this
// is the one pass over every pixel of every frame set.
template <bool kFactor, bool kNoise>
void applyToRow(uint8_t* __restrict row, const float* __restrict factor, const float* __restrict noise, int width)
{
    for (int x = 0; x < width; ++x) {
        float value = row[x];
        if (kFactor)
            value *= factor[x];
        if (kNoise)
            value += noise[x];
        row[x] = static_cast<uint8_t>(std::min(255, std::max(0, static_cast<int>(value + 0.5f))));
    }
}

} // namespace

void SensorResponse::apply(int64_t frameIndex, cv::Mat& raw) const
{
    if (ideal())
        return;
    const uint32_t mask = kNoiseTableSize - 1;
    // The tables cover an image of the sensor's size and no more.
    const int columns = std::min(raw.cols, width_);
    const int rows = factor_.empty() ? raw.rows : std::min(raw.rows, factor_.rows);
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = raw.ptr<uint8_t>(y);
        if (noise_.empty()) {
            applyToRow<true, false>(row, factor_.ptr<float>(y), nullptr, columns);
            continue;
        }
        // Each row starts at a pseudo-random place in the noise table.
        const uint32_t start = mix((static_cast<uint64_t>(frameIndex) << 24) ^
                                   (static_cast<uint64_t>(sensor_) << 16) ^ static_cast<uint64_t>(y)) &
                               mask;
        const float* noise = noise_.data() + start;
        if (factor_.empty())
            applyToRow<false, true>(row, nullptr, noise, columns);
        else
            applyToRow<true, true>(row, factor_.ptr<float>(y), noise, columns);
    }
}

} // namespace morvex
