// The image processing behind the filter modules and the processed reads:
// demosaicing of the colour sensors' mosaic and the image filter's level
// tables. docs/image-filter.md describes what the filter values do.
#pragma once

#include <array>

#include <opencv2/core/mat.hpp>

#include "imaging/filter_values.h"

namespace morvex {

// Demosaics a CV_8UC1 mosaic laid out as mosaicChannelAt says (R G / G B)
// into a CV_8UC3 image of the same size whose bytes are R, G, B. `rgb` may
// be a view over a record's pixels: when it already has that size and type
// it is written in place. The mosaic must be at least 2 x 2.
void debayerToRgb(const cv::Mat& mosaic, cv::Mat& rgb);

// The values of the image filter, by their value ids. Defaults leave every
// image exactly as it is.
struct ImageFilterSettings {
    int color = 0;         // 9: non-zero applies the red, green and blue gains to three-channel images
    // 16 .. 22: ranges and meanings in imaging/filter_values.h
    int offset = kNeutralOffset;
    int gain = kNeutralGain;
    int gamma = kNeutralGamma;
    int black = kNeutralBlack;
    int redGain = kNeutralBalance;
    int greenGain = kNeutralBalance;
    int blueGain = kNeutralBalance;

    // kOk, kValueOutOfRange (nothing changes) or kUnknownValue.
    int set(int id, int value);
    // kOk or kUnknownValue; `value` is written only on success.
    int get(int id, int* value) const;

    bool operator==(const ImageFilterSettings& other) const;
    bool operator!=(const ImageFilterSettings& other) const { return !(*this == other); }
};

// Applies ImageFilterSettings through one lookup table per channel, built
// once whenever the settings change.
class ImageFilter {
public:
    explicit ImageFilter(const ImageFilterSettings& settings = ImageFilterSettings());

    const ImageFilterSettings& settings() const { return settings_; }
    void setSettings(const ImageFilterSettings& settings);
    // As ImageFilterSettings::set; the tables follow a successful change.
    int setValue(int id, int value);

    // `in` is CV_8UC1 (grey) or CV_8UC3 (R, G, B); `out` gets the same size
    // and type and may be a view over a record's pixels (written in place
    // when its size and type already match). `in` and `out` may be the same.
    void apply(const cv::Mat& in, cv::Mat& out) const;

    // The level table of a grey image and of each of R, G, B (256 entries each).
    const std::array<uchar, 256>& greyTable() const { return grey_; }
    const std::array<uchar, 256>& channelTable(int channel) const { return channels_[channel]; }

private:
    void rebuildTables();

    ImageFilterSettings settings_;
    std::array<uchar, 256> grey_{};
    std::array<std::array<uchar, 256>, 3> channels_{};
    // Tables that change nothing: apply copies instead of looking up.
    bool greyIsIdentity_ = false;
    bool channelsAreIdentity_ = false;
};

} // namespace morvex
