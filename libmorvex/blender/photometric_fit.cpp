/*
 * Each usable pair of levels becomes one weighted linear equation per channel in the log gains
 * and, when fitted, three vignetting terms; the fit solves the normal equations of all of them
 * several times over. Between solves the residuals of the last solution set new robust weights, so
 * pairs that disagree with the bulk lose influence. Log gains become gains only at the end, and
 * the output model is written only on success.
 */
#include "blender/photometric_fit.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace morvex {

namespace {

// Levels too dark to hold a reliable ratio, or clipped by the sensor.
constexpr float kDarkLevel = 12.f;
constexpr float kBrightLevel = 245.f;
constexpr int kHuberIterations = 4;
constexpr int kTukeyIterations = 3;
// From a good start: biweights at once, a few times.
constexpr int kRefineIterations = 2;
constexpr double kHuberK = 1.345;
constexpr double kTukeyC = 4.685;
// The smallest spread of residuals the weights assume: below it every
// observation counts fully.
constexpr double kMinScale = 0.002;
constexpr int kMinPairsPerSensor = 20;

struct Row {
    int a, b;        // columns of the two log gains
    double v[3];     // vignetting terms r_a^2j - r_b^2j
    double y;        // log ratio (fixed vignetting already taken out)
    double weight;   // prior weight from the levels
};

// Horner form of log V without a constant term, so the result is 0 at r2 = 0 and V is 1 at the
// centre.
double powerSum(const std::array<double, 3>& b, double r2)
{
    return r2 * (b[0] + r2 * (b[1] + r2 * b[2]));
}

// Reorders its argument, so callers must not rely on the order afterwards. For an even count the
// upper middle value is returned: {3, 1, 2, 4} gives 3.
double median(std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

} // namespace

PhotometricModel PhotometricModel::identity(int sensors, int channels)
{
    PhotometricModel m;
    m.sensors = sensors;
    m.channels = channels;
    m.gains.assign(static_cast<size_t>(sensors * channels), 1.0);
    return m;
}

double PhotometricModel::falloff(double r2) const
{
    return std::exp(powerSum(vignetting, r2));
}

bool PhotometricModel::nearIdentity() const
{
    for (double g : gains)
        if (std::fabs(g - 1.0) > 0.004)
            return false;
    return std::fabs(falloff(1.0) - 1.0) <= 0.005;
}

bool fitPhotometricModel(const std::vector<Observation>& observations, int sensors, int channels,
                         const FitOptions& options, PhotometricModel& out)
{
    // Unknowns are ordered as log gains by sensor, then channel, followed by the three vignetting
    // terms when they are fitted.
    const int gainUnknowns = sensors * channels;
    const int unknowns = gainUnknowns + (options.fitVignetting ? 3 : 0);
    std::vector<Row> rows;
    rows.reserve(observations.size() * static_cast<size_t>(channels));
    std::vector<int> perSensor(static_cast<size_t>(sensors), 0);
    for (const Observation& o : observations) {
        for (int c = 0; c < channels; ++c) {
            const float a = o.va[c], b = o.vb[c];
            if (a < kDarkLevel || b < kDarkLevel || a > kBrightLevel || b > kBrightLevel)
                continue;
            Row r;
            r.a = o.a * channels + c;
            r.b = o.b * channels + c;
            double pa = o.r2a, pb = o.r2b;
            // Builds the differences of r^2, r^4 and r^6 in turn: r2a = 1 and r2b = 0.5 give 0.5,
            // 0.75 and 0.875.
            for (double& term : r.v) {
                term = pa - pb;
                pa *= o.r2a;
                pb *= o.r2b;
            }
            r.y = std::log(double(a)) - std::log(double(b));
            if (!options.fitVignetting)
                r.y -= powerSum(options.vignetting, o.r2a) - powerSum(options.vignetting, o.r2b);
            // Additive noise weighs more in the log of a dark level.
            const double level = std::min(a, b) / 128.0;
            // The darker of the two levels decides: 64 gives 0.25, a quarter of the weight at 128.
            r.weight = level * level;
            rows.push_back(r);
            ++perSensor[static_cast<size_t>(o.a)];
            ++perSensor[static_cast<size_t>(o.b)];
        }
    }
    for (int count : perSensor)
        if (count < kMinPairsPerSensor * channels)
            return false;

    std::vector<double> robust(rows.size(), 1.0);
    cv::Mat x = cv::Mat::zeros(unknowns, 1, CV_64F);
    std::vector<double> residuals(rows.size());
    std::vector<double> magnitudes;
    magnitudes.reserve(rows.size());
    // Residuals, their robust spread and the next weights.
    auto reweight = [&](bool tukey) {
        magnitudes.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            double predicted = x.at<double>(r.a) - x.at<double>(r.b);
            if (options.fitVignetting)
                for (int j = 0; j < 3; ++j)
                    predicted += x.at<double>(gainUnknowns + j) * r.v[j];
            residuals[i] = r.y - predicted;
            magnitudes.push_back(std::fabs(residuals[i]));
        }
        // The factor 1.4826 turns a median absolute residual into a standard deviation for normal
        // noise. Being based on a median, the spread is hardly moved by a minority of outliers.
        const double scale = std::max(kMinScale, 1.4826 * median(magnitudes));
        for (size_t i = 0; i < rows.size(); ++i) {
            const double u = std::fabs(residuals[i]) / scale;
            if (tukey) {
                const double t = u / kTukeyC;
                // Zero from 4.685 spreads on, so such rows drop out entirely; at half that
                // distance the weight is 0.5625.
                robust[i] = t < 1.0 ? (1 - t * t) * (1 - t * t) : 0.0;
            } else {
                robust[i] = u <= kHuberK ? 1.0 : kHuberK / u;
            }
        }
    };
    int firstTukey = kHuberIterations;
    int iterations = kHuberIterations + kTukeyIterations;
    if (options.start && options.start->sensors == sensors && options.start->channels == channels) {
        for (int i = 0; i < gainUnknowns; ++i)
            x.at<double>(i) = std::log(options.start->gains[static_cast<size_t>(i)]);
        if (options.fitVignetting)
            for (int j = 0; j < 3; ++j)
                x.at<double>(gainUnknowns + j) = options.start->vignetting[static_cast<size_t>(j)];
        // x holds the start model here, so its residuals give biweights before the first solve.
        // Starting with plain weights would let outliers pull the solution away first.
        reweight(true);
        firstTukey = 0;
        iterations = kRefineIterations;
    }
    for (int iteration = 0; iteration < iterations; ++iteration) {
        cv::Mat A = cv::Mat::zeros(unknowns, unknowns, CV_64F);
        cv::Mat rhs = cv::Mat::zeros(unknowns, 1, CV_64F);
        double total = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            const double w = r.weight * robust[i];
            if (w <= 0)
                continue;
            total += w;
            int idx[5] = {r.a, r.b, gainUnknowns, gainUnknowns + 1, gainUnknowns + 2};
            double coef[5] = {1.0, -1.0, r.v[0], r.v[1], r.v[2]};
            const int n = options.fitVignetting ? 5 : 2;
            for (int p = 0; p < n; ++p) {
                rhs.at<double>(idx[p]) += w * coef[p] * r.y;
                for (int q = 0; q < n; ++q)
                    A.at<double>(idx[p], idx[q]) += w * coef[p] * coef[q];
            }
        }
        if (total <= 0)
            return false;
        // The log gains of each channel add up to 0, which fixes the level
        // the differences leave open; the vignetting terms get a slight
        // pull towards 0 so that a clean rig keeps none.
        const double tie = total;
        // Adds total * (sum of log gains)^2 per channel to the cost. Without it a common offset on
        // all sensors would change no residual and A would be singular.
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < sensors; ++s)
                for (int t = 0; t < sensors; ++t)
                    A.at<double>(s * channels + c, t * channels + c) += tie;
        for (int j = gainUnknowns; j < unknowns; ++j)
            A.at<double>(j, j) += 1e-4 * total;
        if (!cv::solve(A, rhs, x, cv::DECOMP_CHOLESKY) && !cv::solve(A, rhs, x, cv::DECOMP_SVD))
            return false;

        // From scratch this makes seven solves: one with prior weights alone, three after Huber
        // and three after Tukey weights. No reweighting follows the last solve, as nothing would
        // use it.
        if (iteration + 1 < iterations)
            reweight(iteration + 1 >= firstTukey);
    }

    // The start model was last read before the solves, so it may be the same object as out.
    out = PhotometricModel::identity(sensors, channels);
    for (int c = 0; c < channels; ++c) {
        // The solve makes the log gains sum to 0, which fixes their geometric mean; dividing by
        // the arithmetic mean gives the promised mean of 1. Gains 2 and 0.5 become 1.6 and 0.4.
        double mean = 0;
        for (int s = 0; s < sensors; ++s)
            mean += std::exp(x.at<double>(s * channels + c));
        mean /= sensors;
        for (int s = 0; s < sensors; ++s)
            out.gains[static_cast<size_t>(s * channels + c)] = std::exp(x.at<double>(s * channels + c)) / mean;
    }
    if (options.fitVignetting) {
        for (int j = 0; j < 3; ++j)
            out.vignetting[static_cast<size_t>(j)] = x.at<double>(gainUnknowns + j);
    } else {
        out.vignetting = options.vignetting;
    }
    return true;
}

} // namespace morvex
