/*
 * Evens out brightness between sensors by comparing what two of them record at the same panorama
 * pixel, and turns the fitted gains and vignetting into a fixed-point scale image. prepare comes
 * first: it stores the squared radii of each piece, picks the pixel pairs and discards any earlier
 * estimate. update then runs once per frame set, with a full fit until one succeeds and cheaper
 * gain-only fits afterwards that are smoothed into model_. applied_ remembers the model behind the
 * current scale_, so the image is rebuilt only after a noticeable change. Both calls need the same
 * pieces in the same order, since pieceRadius_ is indexed alongside them.
 */
#include "blender/photometric_compensation.h"

#include <algorithm>
#include <cmath>

#include "blender/blender_layout.h"
#include "geometry/vignetting.h"

namespace morvex {

namespace {

// About this many overlap pairs are kept, spread evenly over the overlaps:
// plenty for the few unknowns, and the first estimate stays quick.
constexpr double kTargetPairs = 12000;
// Later frame sets look at every kFrameStride-th pair only.
constexpr size_t kFrameStride = 12;
// A gain that moves by more than this (in log) in two frame sets running
// means the light changed: the whole model is estimated again.
constexpr double kLightChange = 0.03;
// A single odd frame set therefore does not trigger a full estimate.
constexpr int kLightChangeFrames = 2;
// How much of each frame set's estimate the smoothed gains take in.
constexpr double kSmoothing = 0.15;
// The scale is rebuilt when the model moved by more than this.
constexpr double kRebuildChange = 0.001;
// A factor of 1 is stored as 16384, which leaves room in 16 bits for brightening by almost 4.
constexpr int kScaleBits = 14;

// The remap maps hold whole pixels in map1 and the 5-bit fractions of x
// and y in map2.
void sensorPoint(const BlendPiece& piece, int row, int column, float& x, float& y)
{
    const cv::Vec2s whole = piece.map1.at<cv::Vec2s>(row, column);
    const uint16_t fraction = piece.map2.at<uint16_t>(row, column);
    // The low five bits are the x fraction and the bits above them the y fraction, in 1/32 pixel:
    // 80 is 2 * 32 + 16, so x gains 0.5 and y gains 0.0625.
    x = whole[0] + static_cast<float>(fraction & 31) / 32.f;
    y = whole[1] + static_cast<float>(fraction >> 5) / 32.f;
}

void sampleBilinear(const cv::Mat& image, float x, float y, float* out)
{
    const int channels = image.channels();
    // Stopping at cols - 2 keeps the right-hand neighbour inside the row. In a 640 pixel wide
    // image x = 639 gives x0 = 638 and fx = 1, which is exactly the last pixel.
    const int x0 = std::min(std::max(0, static_cast<int>(x)), image.cols - 2);
    const int y0 = std::min(std::max(0, static_cast<int>(y)), image.rows - 2);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const uint8_t* r0 = image.ptr<uint8_t>(y0) + x0 * channels;
    const uint8_t* r1 = image.ptr<uint8_t>(y0 + 1) + x0 * channels;
    for (int c = 0; c < channels; ++c)
        out[c] = (r0[c] * (1 - fx) + r0[c + channels] * fx) * (1 - fy) + (r1[c] * (1 - fx) + r1[c + channels] * fx) * fy;
}

// Differences are taken in logs, so they are relative and count the same up or down; 0.001 is
// about 0.1 percent. The falloff at squared radius 1 stands in for the whole vignetting curve.
// Models with different numbers of gains count as entirely different.
double largestChange(const PhotometricModel& a, const PhotometricModel& b)
{
    if (a.gains.size() != b.gains.size())
        return 1e9;
    double change = std::fabs(std::log(a.falloff(1.0) / b.falloff(1.0)));
    for (size_t i = 0; i < a.gains.size(); ++i)
        change = std::max(change, std::fabs(std::log(a.gains[i] / b.gains[i])));
    return change;
}

} // namespace

void PhotometricCompensation::prepare(const std::vector<BlendPiece>& pieces, const std::vector<cv::Size>& inputSizes,
                                      cv::Size panorama)
{
    sensors_ = static_cast<int>(inputSizes.size());
    panorama_ = panorama;
    pieceRadius_.clear();
    for (const BlendPiece& piece : pieces) {
        const cv::Size size = inputSizes[static_cast<size_t>(piece.sensor)];
        const ImageRadius radius(size.width, size.height);
        cv::Mat r2(piece.area.size(), CV_32FC1);
        for (int r = 0; r < piece.area.height; ++r) {
            float* out = r2.ptr<float>(r);
            for (int c = 0; c < piece.area.width; ++c) {
                float x = 0, y = 0;
                sensorPoint(piece, r, c, x, y);
                out[c] = static_cast<float>(radius.squared(x, y));
            }
        }
        pieceRadius_.push_back(r2);
    }
    // The pairs: every panorama pixel that two sensors both give weight,
    // thinned evenly to about kTargetPairs.
    double overlapPixels = 0;
    // Whole rectangles are counted, zero-weight pixels included, so this is an upper estimate and
    // fewer pairs may be kept than targeted.
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t j = i + 1; j < pieces.size(); ++j)
            if (pieces[i].sensor != pieces[j].sensor)
                overlapPixels += (pieces[i].area & pieces[j].area).area();
    // The step applies in both directions, hence the square root: 1,200,000 overlap pixels are 100
    // times the target, so step is 10 and one pixel in 100 is visited. Small or absent overlaps
    // give 1.
    const int step = std::max(1, static_cast<int>(std::floor(std::sqrt(overlapPixels / kTargetPairs))));
    pairs_.clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const BlendPiece& p = pieces[i];
            const BlendPiece& q = pieces[j];
            const cv::Rect common = p.area & q.area;
            // Two pieces of the same sensor say nothing about how sensors differ.
            if (p.sensor == q.sensor || common.empty())
                continue;
            for (int y = common.y; y < common.y + common.height; y += step) {
                for (int x = common.x; x < common.x + common.width; x += step) {
                    const int pr = y - p.area.y, pc = x - p.area.x, qr = y - q.area.y, qc = x - q.area.x;
                    if (p.weights.at<uint16_t>(pr, pc) == 0 || q.weights.at<uint16_t>(qr, qc) == 0)
                        continue;
                    Pair pair;
                    pair.a = static_cast<uint8_t>(p.sensor);
                    pair.b = static_cast<uint8_t>(q.sensor);
                    sensorPoint(p, pr, pc, pair.ax, pair.ay);
                    sensorPoint(q, qr, qc, pair.bx, pair.by);
                    pair.r2a = pieceRadius_[i].at<float>(pr, pc);
                    pair.r2b = pieceRadius_[j].at<float>(qr, qc);
                    pairs_.push_back(pair);
                }
            }
        }
    }
    // With channels_ at 0 the next update sees a changed channel count and starts again from the
    // identity model.
    estimated_ = false;
    channels_ = 0;
    scale_.release();
}

// Both values of an observation belong to the same panorama point, so after the gains and falloff
// they should agree. A stride of 1 takes every pair.
void PhotometricCompensation::sample(const cv::Mat* inputs, size_t stride, std::vector<Observation>& out) const
{
    out.clear();
    for (size_t k = 0; k < pairs_.size(); k += stride) {
        const Pair& p = pairs_[k];
        Observation o;
        o.a = p.a;
        o.b = p.b;
        o.r2a = p.r2a;
        o.r2b = p.r2b;
        sampleBilinear(inputs[p.a], p.ax, p.ay, o.va);
        sampleBilinear(inputs[p.b], p.bx, p.by, o.vb);
        out.push_back(o);
    }
}

void PhotometricCompensation::update(const cv::Mat* inputs, const std::vector<BlendPiece>& pieces)
{
    const int channels = inputs[0].channels();
    // Gains are stored per sensor and channel, so a model for grey images cannot serve colour
    // ones. applied_ is reset together with model_ to keep their sizes comparable.
    if (channels != channels_) {
        channels_ = channels;
        estimated_ = false;
        model_ = applied_ = PhotometricModel::identity(sensors_, channels);
        scale_.release();
    }
    bool estimateAll = !estimated_;
    if (estimated_) {
        sample(inputs, kFrameStride, observations_);
        // A thin sample is enough here because the vignetting is held at its last full estimate
        // and the fit starts from the current model.
        FitOptions gainsOnly;
        gainsOnly.fitVignetting = false;
        gainsOnly.vignetting = model_.vignetting;
        gainsOnly.start = &model_;
        PhotometricModel latest;
        if (fitPhotometricModel(observations_, sensors_, channels, gainsOnly, latest)) {
            double moved = 0;
            for (size_t i = 0; i < latest.gains.size(); ++i)
                moved = std::max(moved, std::fabs(std::log(latest.gains[i] / model_.gains[i])));
            // Exceeding the limit once leaves model_ untouched and waits; a second time in a row
            // asks for the full estimate. A fit within the limit sets the count back to 0.
            disagreeing_ = moved > kLightChange ? disagreeing_ + 1 : 0;
            estimateAll = disagreeing_ >= kLightChangeFrames;
            if (disagreeing_ == 0) {
                // Smoothed in logs, then brought back to a mean of 1.
                for (int c = 0; c < channels; ++c) {
                    double mean = 0;
                    for (int s = 0; s < sensors_; ++s) {
                        double& g = model_.gains[static_cast<size_t>(s * channels + c)];
                        // This is g * (latest / g) ^ 0.15: from 1.00 towards 1.02 the gain moves
                        // to about 1.003.
                        g = std::exp(std::log(g) + kSmoothing * std::log(latest.gain(s, c) / g));
                        mean += g;
                    }
                    // Averaging logs does not preserve the arithmetic mean, so each channel is
                    // normalised again; otherwise overall brightness could drift over many frame
                    // sets.
                    mean /= sensors_;
                    for (int s = 0; s < sensors_; ++s)
                        model_.gains[static_cast<size_t>(s * channels + c)] /= mean;
                }
            }
        }
    }
    // If this fit fails, the previous model stays in use. Before the first success the full fit is
    // tried again on every frame set.
    if (estimateAll) {
        sample(inputs, 1, observations_);
        PhotometricModel fresh;
        if (fitPhotometricModel(observations_, sensors_, channels, FitOptions(), fresh)) {
            model_ = fresh;
            estimated_ = true;
            ++estimates_;
            disagreeing_ = 0;
        }
    }
    // Comparing with applied_ rather than the previous frame set lets slow drift add up until it
    // counts. The second condition covers a model that creeps out of the near-identity range in
    // steps too small for the first.
    if (largestChange(model_, applied_) > kRebuildChange || (scale_.empty() && !model_.nearIdentity()))
        rebuildScale(pieces);
}

void PhotometricCompensation::rebuildScale(const std::vector<BlendPiece>& pieces)
{
    applied_ = model_;
    // An empty scale_ means that no correction is needed.
    if (model_.nearIdentity()) {
        scale_.release();
        return;
    }
    const int channels = channels_;
    // factor = sum over pieces of weight / 256 * g * V(r), per channel.
    cv::Mat factor = cv::Mat::zeros(panorama_.height, panorama_.width * channels, CV_32FC1);
    // The weights of a covered pixel add up to 256, so factor becomes the weighted mean response
    // of its sensors: two at weight 128 with responses 0.8 and 1.0 give 0.9.
    for (size_t i = 0; i < pieces.size(); ++i) {
        const BlendPiece& piece = pieces[i];
        float gains[3] = {};
        for (int c = 0; c < channels; ++c)
            gains[c] = static_cast<float>(model_.gain(piece.sensor, c));
        for (int r = 0; r < piece.area.height; ++r) {
            const uint16_t* w = piece.weights.ptr<uint16_t>(r);
            const float* r2 = pieceRadius_[i].ptr<float>(r);
            // factor has one matrix column per channel value, so the piece's x offset is
            // multiplied by the channel count.
            float* f = factor.ptr<float>(piece.area.y + r) + piece.area.x * channels;
            for (int c = 0; c < piece.area.width; ++c) {
                if (w[c] == 0)
                    continue;
                const float share = static_cast<float>(w[c] / 256.0 * model_.falloff(r2[c]));
                for (int k = 0; k < channels; ++k)
                    f[c * channels + k] += share * gains[k];
            }
        }
    }
    scale_.create(factor.size(), CV_16UC1);
    const float one = static_cast<float>(1 << kScaleBits);
    for (int r = 0; r < factor.rows; ++r) {
        const float* f = factor.ptr<float>(r);
        uint16_t* s = scale_.ptr<uint16_t>(r);
        // The stored scale is the reciprocal: 0.9 gives 16384 / 0.9, rounded to 18204. Factors of
        // 0.25 or less are capped at 65535 instead of wrapping round, and pixels without any
        // weight get 0, which avoids a division by zero.
        for (int c = 0; c < factor.cols; ++c)
            s[c] = f[c] > 0.f ? static_cast<uint16_t>(std::min(65535.f, std::round(one / f[c]))) : 0;
    }
}

} // namespace morvex
