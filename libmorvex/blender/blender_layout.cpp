#include "blender/blender_layout.h"

#include <algorithm>
#include <cmath>

// utility.hpp first: the portable intrinsics (used when SSE2 is not enabled)
// need cv::isAligned from it.
#include <opencv2/core/utility.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/angles.h"
#include "geometry/cylinder.h"
#include "runtime/status.h"

namespace morvex {

namespace {

// Rows stop at 76 degrees above and below the horizon: towards the poles a
// cylinder needs ever more rows for ever less picture.
constexpr double kMaxAbsV = 4.0;
// Pixels this close to the border of an image's valid area get no weight:
// demosaicing and bilinear sampling mix them with the black beyond it.
constexpr float kBorderMargin = 3.f;
constexpr int kWeightOne = 256;
// Blending works in bands of about this many rows, at most kMaxBands.
constexpr int kBandRows = 8;
constexpr int kMaxBands = 64;
// Where a piece's maps point when the panorama pixel is not taken from it.
constexpr float kOutside = -16.f;
// Stride of the grid of inner sensor pixels whose viewing rays, with those
// of the valid area's border, bound a sensor's region.
constexpr int kInteriorStride = 16;

// A sensor during the build: its camera, the distance of each of its
// pixels from the border of the area its lens model describes, and the
// part of the cylinder it sees.
struct SensorView {
    Camera camera;
    cv::Mat distance; // CV_32FC1, 0 outside the valid area
    bool seesCylinder = false;
    double thetaStart = 0, thetaSpan = 0; // circular: from thetaStart over thetaSpan
    double vMin = 0, vMax = 0;
};

// Pixels whose distorted normalised radius lies below the lens's fold are
// the ones the model describes (and a simulated sensor renders). The
// distance to the nearest pixel outside, or to the image border, gives a
// weight that falls smoothly to 0 at both.
cv::Mat validDistance(const SensorSetup& s, const Camera& camera)
{
    cv::Mat mask = cv::Mat::zeros(s.height + 2, s.width + 2, CV_8UC1);
    const double limit = camera.lens.maxDistortedRadius();
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = mask.ptr<uint8_t>(y + 1) + 1;
        const double yn = (y - s.K[5]) / s.K[4];
        for (int x = 0; x < s.width; ++x) {
            const double xn = (x - s.K[2] - s.K[1] * yn) / s.K[0];
            row[x] = xn * xn + yn * yn < limit * limit ? 255 : 0;
        }
    }
    cv::Mat distance;
    cv::distanceTransform(mask, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    return distance(cv::Rect(1, 1, s.width, s.height)).clone();
}

float sampleBilinear(const cv::Mat& m, double x, double y)
{
    const int x0 = std::min(static_cast<int>(x), m.cols - 2);
    const int y0 = std::min(static_cast<int>(y), m.rows - 2);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y0 + 1);
    return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

// The part of the cylinder a sensor sees, from the rays of a grid of its
// valid pixels; azimuths are circular, so the span is the circle minus the
// largest gap between them.
void findExtent(const SensorSetup& s, double radius, SensorView& view)
{
    std::vector<double> thetas;
    double vMin = 1e300, vMax = -1e300;
    auto visit = [&](int x, int y) {
        if (view.distance.at<float>(y, x) <= 0.f)
            return;
        std::array<double, 3> origin, direction;
        double theta = 0, v = 0;
        if (!view.camera.backProject({double(x), double(y)}, origin, direction) ||
            !intersectCylinder(origin, direction, radius, theta, v))
            return;
        thetas.push_back(theta);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    };
    // The extremes lie on the border of the valid area; a coarse grid inside
    // it keeps the azimuths dense enough to find the gap the sensor misses.
    for (int y = 0; y < s.height; ++y) {
        const float* d = view.distance.ptr<float>(y);
        for (int x = 0; x < s.width; ++x)
            if ((d[x] > 0.f && d[x] < 1.5f) || (y % kInteriorStride == 0 && x % kInteriorStride == 0))
                visit(x, y);
    }
    if (thetas.empty())
        return;
    std::sort(thetas.begin(), thetas.end());
    double gap = thetas.front() + 2.0 * kPi - thetas.back();
    double start = thetas.front();
    for (size_t i = 1; i < thetas.size(); ++i) {
        if (thetas[i] - thetas[i - 1] > gap) {
            gap = thetas[i] - thetas[i - 1];
            start = thetas[i];
        }
    }
    view.seesCylinder = true;
    view.thetaStart = start;
    view.thetaSpan = 2.0 * kPi - gap;
    view.vMin = std::max(vMin, -kMaxAbsV);
    view.vMax = std::min(vMax, kMaxAbsV);
}

int automaticWidth(const std::vector<SensorSetup>& sensors)
{
    double focal = 0;
    for (const SensorSetup& s : sensors)
        focal += 0.5 * (std::fabs(s.K[0]) + std::fabs(s.K[4]));
    focal /= static_cast<double>(sensors.size());
    const double width = std::clamp(2.0 * kPi * focal, double(BlendParameters::kMinWidth),
                                    double(BlendParameters::kMaxWidth));
    return static_cast<int>(std::lround(width));
}

// A piece while the layout is built: float maps and weights.
struct DraftPiece {
    int sensor;
    cv::Rect area;
    cv::Mat mapX, mapY, weight; // CV_32FC1
};

void warpDraft(const PanoramaGeometry& g, const SensorSetup& s, const SensorView& view, double radius,
               DraftPiece& piece)
{
    piece.mapX.create(piece.area.size(), CV_32FC1);
    piece.mapY.create(piece.area.size(), CV_32FC1);
    piece.weight.create(piece.area.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, piece.area.height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            float* mx = piece.mapX.ptr<float>(r);
            float* my = piece.mapY.ptr<float>(r);
            float* w = piece.weight.ptr<float>(r);
            const double v = g.vOfRow(piece.area.y + r);
            for (int c = 0; c < piece.area.width; ++c) {
                const double theta = g.thetaOfColumn(piece.area.x + c);
                Point2 p;
                float weight = 0.f;
                if (view.camera.project(cylinderPoint(theta, v, radius), p) && p.x >= 0 && p.y >= 0 &&
                    p.x <= s.width - 1 && p.y <= s.height - 1)
                    weight = sampleBilinear(view.distance, p.x, p.y) - kBorderMargin;
                if (weight > 0.f) {
                    mx[c] = static_cast<float>(p.x);
                    my[c] = static_cast<float>(p.y);
                    w[c] = weight;
                } else {
                    mx[c] = my[c] = kOutside;
                    w[c] = 0.f;
                }
            }
        }
    });
}

// The rows to keep: with crop, the longest run of rows in which every
// column is covered; without, every covered row. Sensors that do not go
// all the way round leave columns that no row covers, so there is nothing
// to crop to and every covered row is kept.
bool keptRows(const cv::Mat& weightSum, bool crop, int& top, int& bottom)
{
    std::vector<uint8_t> columnCovered(static_cast<size_t>(weightSum.cols), 0);
    std::vector<int> coveredPerRow(static_cast<size_t>(weightSum.rows), 0);
    for (int r = 0; r < weightSum.rows; ++r) {
        const float* row = weightSum.ptr<float>(r);
        for (int c = 0; c < weightSum.cols; ++c) {
            if (row[c] > 0.f) {
                columnCovered[static_cast<size_t>(c)] = 1;
                ++coveredPerRow[static_cast<size_t>(r)];
            }
        }
    }
    const int coveredColumns = static_cast<int>(std::count(columnCovered.begin(), columnCovered.end(), 1));
    if (coveredColumns == 0)
        return false;
    top = -1;
    bottom = -2;
    if (!crop || coveredColumns < weightSum.cols) {
        for (int r = 0; r < weightSum.rows; ++r) {
            if (coveredPerRow[static_cast<size_t>(r)] > 0) {
                if (top < 0)
                    top = r;
                bottom = r;
            }
        }
        return top >= 0;
    }
    int runStart = -1;
    for (int r = 0; r <= weightSum.rows; ++r) {
        const bool full = r < weightSum.rows && coveredPerRow[static_cast<size_t>(r)] == weightSum.cols;
        if (full && runStart < 0)
            runStart = r;
        if (!full && runStart >= 0) {
            if (r - runStart > bottom - top + 1) {
                top = runStart;
                bottom = r - 1;
            }
            runStart = -1;
        }
    }
    return top >= 0;
}

// The smallest rectangle holding every positive weight, within rows.
cv::Rect weightedBounds(const cv::Mat& weight, int rowBegin, int rowEnd)
{
    int x0 = weight.cols, x1 = -1, y0 = weight.rows, y1 = -1;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* w = weight.ptr<float>(r);
        for (int c = 0; c < weight.cols; ++c) {
            if (w[c] > 0.f) {
                x0 = std::min(x0, c);
                x1 = std::max(x1, c);
                y0 = std::min(y0, r);
                y1 = std::max(y1, r);
            }
        }
    }
    return x1 < 0 ? cv::Rect() : cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

} // namespace

int BlendLayout::build(const std::vector<SensorSetup>& sensors, const BlendParameters& parameters,
                       std::unique_ptr<BlendLayout>& out)
{
    auto layout = std::make_unique<BlendLayout>();
    const double radius = parameters.radius;
    PanoramaGeometry g;
    g.width = parameters.scaleWidth == BlendParameters::kAutomaticWidth ? automaticWidth(sensors) : parameters.scaleWidth;
    g.leftTheta = leftThetaForRotation(parameters.rotation);
    const double pitch = g.pitch();

    std::vector<SensorView> views;
    views.reserve(sensors.size());
    double vLow = 1e300, vHigh = -1e300;
    for (const SensorSetup& s : sensors) {
        SensorView view{s.camera(), cv::Mat()};
        view.distance = validDistance(s, view.camera);
        findExtent(s, radius, view);
        if (view.seesCylinder) {
            vLow = std::min(vLow, view.vMin);
            vHigh = std::max(vHigh, view.vMax);
        }
        views.push_back(std::move(view));
        layout->inputSizes_.emplace_back(s.width, s.height);
    }
    if (vLow > vHigh)
        return kBadCalibration;

    // A first grid over every row any sensor may reach; the sampled extents
    // are padded by a few panorama pixels and sensor pixels.
    auto padding = [&](const SensorSetup& s) {
        return std::min(3.0 * pitch + 20.0 / std::min(std::fabs(s.K[0]), std::fabs(s.K[4])), 2.0 * kPi);
    };
    double maxPad = 0;
    for (const SensorSetup& s : sensors)
        maxPad = std::max(maxPad, padding(s));
    g.topV = std::max(vLow - maxPad, -kMaxAbsV);
    g.height = std::max(1, static_cast<int>(std::ceil((std::min(vHigh + maxPad, kMaxAbsV) - g.topV) / pitch)));

    std::vector<DraftPiece> drafts;
    for (size_t i = 0; i < sensors.size(); ++i) {
        const SensorView& view = views[i];
        if (!view.seesCylinder)
            continue;
        const double pad = padding(sensors[i]);
        const int firstColumn = static_cast<int>(std::floor(g.columnOfTheta(view.thetaStart - pad)));
        const int columns = std::min(g.width, static_cast<int>(std::ceil((view.thetaSpan + 2.0 * pad) / pitch)) + 2);
        const int rowBegin = std::max(0, static_cast<int>(std::floor(g.rowOfV(view.vMin - pad))));
        const int rowEnd = std::min(g.height, static_cast<int>(std::ceil(g.rowOfV(view.vMax + pad))) + 1);
        if (rowEnd <= rowBegin)
            continue;
        const int firstPart = std::min(columns, g.width - firstColumn);
        drafts.push_back({static_cast<int>(i), cv::Rect(firstColumn, rowBegin, firstPart, rowEnd - rowBegin), {}, {}, {}});
        if (firstPart < columns)
            drafts.push_back({static_cast<int>(i), cv::Rect(0, rowBegin, columns - firstPart, rowEnd - rowBegin), {}, {}, {}});
    }
    cv::Mat weightSum = cv::Mat::zeros(g.height, g.width, CV_32FC1);
    for (DraftPiece& d : drafts) {
        warpDraft(g, sensors[static_cast<size_t>(d.sensor)], views[static_cast<size_t>(d.sensor)], radius, d);
        weightSum(d.area) += d.weight;
    }

    int top = 0, bottom = 0;
    if (!keptRows(weightSum, parameters.crop != 0, top, bottom))
        return kBadCalibration;

    // Integer weights that add up to exactly 256 wherever anything is
    // covered: each piece gets the rounded share of the running total.
    cv::Mat runningTotal = cv::Mat::zeros(g.height, g.width, CV_32FC1);
    for (DraftPiece& d : drafts) {
        const cv::Rect bounds = weightedBounds(d.weight, std::max(0, top - d.area.y),
                                               std::min(d.area.height, bottom + 1 - d.area.y));
        if (bounds.empty())
            continue;
        const cv::Rect area(d.area.x + bounds.x, d.area.y + bounds.y, bounds.width, bounds.height);
        BlendPiece piece;
        piece.sensor = d.sensor;
        piece.area = cv::Rect(area.x, area.y - top, area.width, area.height);
        piece.weights.create(area.size(), CV_16UC1);
        for (int r = 0; r < area.height; ++r) {
            const float* w = d.weight.ptr<float>(bounds.y + r) + bounds.x;
            const float* total = weightSum.ptr<float>(area.y + r) + area.x;
            float* running = runningTotal.ptr<float>(area.y + r) + area.x;
            uint16_t* out = piece.weights.ptr<uint16_t>(r);
            for (int c = 0; c < area.width; ++c) {
                if (w[c] <= 0.f) {
                    out[c] = 0;
                    continue;
                }
                const double before = running[c], after = before + w[c];
                running[c] = static_cast<float>(after);
                out[c] = static_cast<uint16_t>(std::lround(after / total[c] * kWeightOne) -
                                               std::lround(before / total[c] * kWeightOne));
            }
        }
        cv::convertMaps(d.mapX(bounds).clone(), d.mapY(bounds).clone(), piece.map1, piece.map2, CV_16SC2);
        layout->pieces_.push_back(std::move(piece));
    }
    g.topV += top * pitch;
    g.height = bottom - top + 1;
    layout->geometry_ = g;
    layout->compensation_.prepare(layout->pieces_, layout->inputSizes_, cv::Size(g.width, g.height));
    out = std::move(layout);
    return kOk;
}

namespace {

// sum += warped * weight over n bytes; no overflow: the weights of a pixel
// add up to 256, so a sum stays below 255 * 256.
void accumulateRow(const uint8_t* warped, const uint16_t* weight, uint16_t* sum, int n)
{
    int i = 0;
#if CV_SIMD128
    for (; i + 16 <= n; i += 16) {
        cv::v_uint16x8 lo, hi;
        cv::v_expand(cv::v_load(warped + i), lo, hi);
        const cv::v_uint16x8 s0 = cv::v_load(sum + i) + cv::v_mul_wrap(lo, cv::v_load(weight + i));
        const cv::v_uint16x8 s1 = cv::v_load(sum + i + 8) + cv::v_mul_wrap(hi, cv::v_load(weight + i + 8));
        cv::v_store(sum + i, s0);
        cv::v_store(sum + i + 8, s1);
    }
#endif
    for (; i < n; ++i)
        sum[i] = static_cast<uint16_t>(sum[i] + warped[i] * weight[i]);
}

// out = sum / 256, rounded.
void finishRow(const uint16_t* sum, uint8_t* out, int n)
{
    int i = 0;
#if CV_SIMD128
    for (; i + 16 <= n; i += 16)
        cv::v_store(out + i, cv::v_rshr_pack<8>(cv::v_load(sum + i), cv::v_load(sum + i + 8)));
#endif
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>((sum[i] + 128) >> 8);
}

// out = sum * scale / 2^(8 + 14), rounded and clipped: the blend divided
// by the sensors' modelled response at each value. No overflow: sum is at
// most 255 * 256 and scale below 2^16.
void finishRowScaled(const uint16_t* sum, const uint16_t* scale, uint8_t* out, int n)
{
    constexpr int kShift = 8 + 14;
    int i = 0;
#if CV_SIMD128
    const cv::v_uint32x4 half = cv::v_setall_u32(1u << (kShift - 1));
    for (; i + 16 <= n; i += 16) {
        cv::v_uint32x4 a0, a1, b0, b1;
        cv::v_mul_expand(cv::v_load(sum + i), cv::v_load(scale + i), a0, a1);
        cv::v_mul_expand(cv::v_load(sum + i + 8), cv::v_load(scale + i + 8), b0, b1);
        const cv::v_uint16x8 lo = cv::v_pack((a0 + half) >> kShift, (a1 + half) >> kShift);
        const cv::v_uint16x8 hi = cv::v_pack((b0 + half) >> kShift, (b1 + half) >> kShift);
        cv::v_store(out + i, cv::v_pack(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        const uint32_t value = (static_cast<uint32_t>(sum[i]) * scale[i] + (1u << (kShift - 1))) >> kShift;
        out[i] = static_cast<uint8_t>(std::min<uint32_t>(value, 255u));
    }
}

void prepareChannelWeights(BlendPiece& piece, int channels)
{
    if (channels == 3 && piece.weights3.empty()) {
        piece.weights3.create(piece.area.height, piece.area.width * 3, CV_16UC1);
        for (int r = 0; r < piece.area.height; ++r) {
            const uint16_t* w = piece.weights.ptr<uint16_t>(r);
            uint16_t* w3 = piece.weights3.ptr<uint16_t>(r);
            for (int c = 0; c < piece.area.width; ++c)
                w3[3 * c] = w3[3 * c + 1] = w3[3 * c + 2] = w[c];
        }
    }
}

} // namespace

void BlendLayout::blend(const cv::Mat* inputs, cv::Mat& out)
{
    blendScaled(inputs, out, cv::Mat());
}

void BlendLayout::blendCompensated(const cv::Mat* inputs, cv::Mat& out)
{
    compensation_.update(inputs, pieces_);
    blendScaled(inputs, out, compensation_.scale());
}

void BlendLayout::blendScaled(const cv::Mat* inputs, cv::Mat& out, const cv::Mat& scale)
{
    const int channels = out.channels();
    sum_.create(geometry_.height, geometry_.width * channels, CV_16UC1);
    for (BlendPiece& piece : pieces_) {
        prepareChannelWeights(piece, channels);
        piece.warped.create(piece.area.size(), out.type());
    }
    // Bands of rows, each finished before the next: the band's sums stay in
    // the cache between the pieces' remaps and the final division. (OpenCV
    // runs the remaps inside a band on the band's own thread.)
    const int bands = std::max(1, std::min(geometry_.height / kBandRows, kMaxBands));
    cv::parallel_for_(
        cv::Range(0, geometry_.height),
        [&](const cv::Range& rows) {
            sum_.rowRange(rows.start, rows.end).setTo(0);
            for (BlendPiece& piece : pieces_) {
                const int first = std::max(rows.start, piece.area.y) - piece.area.y;
                const int last = std::min(rows.end, piece.area.y + piece.area.height) - piece.area.y;
                if (first >= last)
                    continue;
                cv::Mat warped = piece.warped.rowRange(first, last);
                cv::remap(inputs[piece.sensor], warped, piece.map1.rowRange(first, last),
                          piece.map2.rowRange(first, last), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
                const cv::Mat& weights = channels == 1 ? piece.weights : piece.weights3;
                const int n = piece.area.width * channels;
                for (int r = first; r < last; ++r)
                    accumulateRow(piece.warped.ptr<uint8_t>(r), weights.ptr<uint16_t>(r),
                                  sum_.ptr<uint16_t>(piece.area.y + r) + piece.area.x * channels, n);
            }
            for (int r = rows.start; r < rows.end; ++r) {
                if (scale.empty())
                    finishRow(sum_.ptr<uint16_t>(r), out.ptr<uint8_t>(r), geometry_.width * channels);
                else
                    finishRowScaled(sum_.ptr<uint16_t>(r), scale.ptr<uint16_t>(r), out.ptr<uint8_t>(r),
                                    geometry_.width * channels);
            }
        },
        bands);
}

} // namespace morvex
