#include "imaging/processing.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/filter_values.h"
#include "kyvra.h"
#include "runtime/status.h"

namespace morvex {

namespace {

// The member of every value id the filter takes besides 9 (any int is a
// valid colour flag), in the order of kFilterValues.
constexpr int ImageFilterSettings::*kMembers[] = {
    &ImageFilterSettings::offset,  &ImageFilterSettings::gain,      &ImageFilterSettings::gamma,
    &ImageFilterSettings::black,   &ImageFilterSettings::redGain,   &ImageFilterSettings::greenGain,
    &ImageFilterSettings::blueGain,
};
static_assert(std::size(kMembers) == kFilterValues.size());

struct RangedValue {
    int ImageFilterSettings::*member;
    ValueRange range;
};

std::optional<RangedValue> rangedValue(int id)
{
    for (size_t i = 0; i < kFilterValues.size(); ++i)
        if (kFilterValues[i].id == id)
            return RangedValue{kMembers[i], kFilterValues[i].range};
    return std::nullopt;
}

// One level table: black level cut, stretch to the full range, gamma, gain
// (times the channel's balance gain), offset; see docs/image-filter.md.
void buildTable(const ImageFilterSettings& s, int balancePercent, std::array<uchar, 256>& table)
{
    const double exponent = 100.0 / s.gamma;
    const double scale = 255.0 * (s.gain / 100.0) * (balancePercent / 100.0);
    const double span = 255.0 - s.black;
    for (int level = 0; level < 256; ++level) {
        const double x = level <= s.black ? 0.0 : (level - s.black) / span;
        const double y = scale * std::pow(x, exponent) + s.offset;
        table[level] = static_cast<uchar>(std::lround(std::min(std::max(y, 0.0), 255.0)));
    }
}

} // namespace

namespace {

// Mosaics too small for OpenCV's interpolation (it leaves images of fewer
// than three rows or columns black): every pixel takes the colour of its
// own 2 x 2 cell, the last cell borrowing its missing row or column from
// its left or upper neighbour.
void debayerByCell(const cv::Mat& mosaic, cv::Mat& rgb)
{
    rgb.create(mosaic.size(), CV_8UC3);
    for (int y = 0; y < mosaic.rows; ++y) {
        const int y0 = y & ~1;
        const int y1 = y0 + 1 < mosaic.rows ? y0 + 1 : y0 - 1;
        for (int x = 0; x < mosaic.cols; ++x) {
            const int x0 = x & ~1;
            const int x1 = x0 + 1 < mosaic.cols ? x0 + 1 : x0 - 1;
            const int green = (mosaic.at<uchar>(y0, x1) + mosaic.at<uchar>(y1, x0) + 1) / 2;
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(mosaic.at<uchar>(y0, x0), static_cast<uchar>(green), mosaic.at<uchar>(y1, x1));
        }
    }
}

} // namespace

void debayerToRgb(const cv::Mat& mosaic, cv::Mat& rgb)
{
    CV_Assert(mosaic.type() == CV_8UC1 && mosaic.rows >= 2 && mosaic.cols >= 2);
    if (mosaic.rows < 3 || mosaic.cols < 3) {
        debayerByCell(mosaic, rgb);
        return;
    }
    // OpenCV names a mosaic by the 2 x 2 cell that starts at row 1, column
    // 1: for R G / G B from row 0 that cell is B G / G R, hence "BG".
    cv::cvtColor(mosaic, rgb, cv::COLOR_BayerBG2RGB);
}

int ImageFilterSettings::set(int id, int value)
{
    if (id == KYVRA_COLOR) {
        color = value;
        return kOk;
    }
    const std::optional<RangedValue> v = rangedValue(id);
    if (!v)
        return kUnknownValue;
    if (!v->range.contains(value))
        return kValueOutOfRange;
    this->*(v->member) = value;
    return kOk;
}

int ImageFilterSettings::get(int id, int* value) const
{
    if (id == KYVRA_COLOR) {
        *value = color;
        return kOk;
    }
    const std::optional<RangedValue> v = rangedValue(id);
    if (!v)
        return kUnknownValue;
    *value = this->*(v->member);
    return kOk;
}

bool ImageFilterSettings::operator==(const ImageFilterSettings& o) const
{
    return color == o.color && offset == o.offset && gain == o.gain && gamma == o.gamma && black == o.black &&
           redGain == o.redGain && greenGain == o.greenGain && blueGain == o.blueGain;
}

ImageFilter::ImageFilter(const ImageFilterSettings& settings)
    : settings_(settings)
{
    rebuildTables();
}

void ImageFilter::setSettings(const ImageFilterSettings& settings)
{
    if (settings == settings_)
        return;
    settings_ = settings;
    rebuildTables();
}

int ImageFilter::setValue(int id, int value)
{
    ImageFilterSettings changed = settings_;
    const int status = changed.set(id, value);
    if (status == kOk)
        setSettings(changed);
    return status;
}

void ImageFilter::rebuildTables()
{
    buildTable(settings_, kNeutralBalance, grey_);
    const bool balance = settings_.color != 0;
    const int gains[3] = {settings_.redGain, settings_.greenGain, settings_.blueGain};
    for (int c = 0; c < 3; ++c) {
        if (balance)
            buildTable(settings_, gains[c], channels_[static_cast<size_t>(c)]);
        else
            channels_[static_cast<size_t>(c)] = grey_;
    }
    // New buffers every time rather than rewriting the old ones: a copy of
    // this filter shares its tables until either of them changes.
    greyLut_ = cv::Mat(1, 256, CV_8UC1);
    colourLut_ = cv::Mat(1, 256, CV_8UC3);
    for (int level = 0; level < 256; ++level) {
        greyLut_.at<uchar>(0, level) = grey_[static_cast<size_t>(level)];
        cv::Vec3b& entry = colourLut_.at<cv::Vec3b>(0, level);
        for (int c = 0; c < 3; ++c)
            entry[c] = channels_[static_cast<size_t>(c)][static_cast<size_t>(level)];
    }
}

void ImageFilter::apply(const cv::Mat& in, cv::Mat& out) const
{
    CV_Assert(in.type() == CV_8UC1 || in.type() == CV_8UC3);
    cv::LUT(in, in.type() == CV_8UC1 ? greyLut_ : colourLut_, out);
}

} // namespace morvex
