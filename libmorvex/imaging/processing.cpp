#include "imaging/processing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// True when the table maps every level to itself.
bool isIdentity(const std::array<uchar, 256>& table)
{
    for (int level = 0; level < 256; ++level)
        if (table[static_cast<size_t>(level)] != level)
            return false;
    return true;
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
    // Judged by the tables, not the values: settings that round back to
    // every level itself take the copy as well.
    greyIsIdentity_ = isIdentity(grey_);
    channelsAreIdentity_ = isIdentity(channels_[0]) && isIdentity(channels_[1]) && isIdentity(channels_[2]);
}

namespace {

// out[i] = table[in[i]] over n bytes. Eight bytes are loaded and stored at
// a time, so the table lookups are most of the loads; a byte goes back to
// the place it came from whatever the machine's byte order.
void lookUpRow(const uchar* in, uchar* out, int n, const uchar* table)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t levels;
        std::memcpy(&levels, in + i, sizeof levels);
        uint64_t looked = 0;
        for (int shift = 0; shift < 64; shift += 8)
            looked |= static_cast<uint64_t>(table[(levels >> shift) & 0xFF]) << shift;
        std::memcpy(out + i, &looked, sizeof looked);
    }
    for (; i < n; ++i)
        out[i] = table[in[i]];
}

// Interleaved R, G, B: each byte through its own channel's table.
void lookUpColourRow(const uchar* in, uchar* out, int pixels, const uchar* red, const uchar* green,
                     const uchar* blue)
{
    for (int i = 0; i < pixels; ++i, in += 3, out += 3) {
        out[0] = red[in[0]];
        out[1] = green[in[1]];
        out[2] = blue[in[2]];
    }
}

} // namespace

void ImageFilter::apply(const cv::Mat& in, cv::Mat& out) const
{
    CV_Assert(in.type() == CV_8UC1 || in.type() == CV_8UC3);
    out.create(in.size(), in.type()); // a no-op for a matching view, so the record is written in place
    const bool grey = in.channels() == 1;
    if (grey ? greyIsIdentity_ : channelsAreIdentity_) {
        // Neutral values, the usual case: the output is the input, and a
        // copy costs a fraction of a lookup per byte.
        if (in.data != out.data)
            in.copyTo(out);
        return;
    }
    // A row at a time with plain tables: OpenCV's LUT walks a three-channel
    // table with a multiply per byte, which made it the filter's main cost.
    // With one table for every byte (grey, or colour with equal channel
    // gains) each row is one run of lookups.
    const bool oneTable = grey || (channels_[0] == channels_[1] && channels_[1] == channels_[2]);
    const uchar* single = grey ? grey_.data() : channels_[0].data();
    for (int y = 0; y < in.rows; ++y) {
        const uchar* source = in.ptr<uchar>(y);
        uchar* target = out.ptr<uchar>(y);
        if (oneTable)
            lookUpRow(source, target, in.cols * in.channels(), single);
        else
            lookUpColourRow(source, target, in.cols, channels_[0].data(), channels_[1].data(), channels_[2].data());
    }
}

} // namespace morvex
