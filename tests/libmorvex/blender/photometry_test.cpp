// The blender's photometric compensation: sensors with their own gains and
// vignetting are estimated from the overlaps and evened out; a clean rig
// is left as it was; clipped highlights and a moving object do not pull
// the estimate; the estimate is kept across frame sets and made afresh
// when the light changes.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_fixture.h"
#include "sim/builtin_rigs.h"

namespace {

const std::vector<int> kSensors{0, 1, 2, 3, 4};
constexpr int kFrame = 10;

morvex::SensorPhotometry photometry(std::vector<double> gains, double vignette, double noise = 0.0)
{
    morvex::SensorPhotometry p;
    p.gains = std::move(gains);
    p.vignette = vignette;
    p.noise = noise;
    return p;
}

cv::Mat compensated(morvex::BlendLayout& layout, const std::vector<cv::Mat>& frames)
{
    const morvex::PanoramaGeometry& g = layout.geometry();
    cv::Mat out(g.height, g.width, frames[0].type());
    layout.blendCompensated(frames.data(), out);
    return out;
}

// Every estimated gain within `tolerance` of the true gain relative to the
// mean of the true gains (channel by channel).
void expectGains(const morvex::PhotometricModel& model, const std::vector<std::vector<double>>& truth,
                 double tolerance)
{
    ASSERT_EQ(model.sensors, static_cast<int>(truth.size()));
    for (int c = 0; c < model.channels; ++c) {
        double mean = 0;
        for (const auto& t : truth)
            mean += t[static_cast<size_t>(c)];
        mean /= static_cast<double>(truth.size());
        for (int s = 0; s < model.sensors; ++s)
            EXPECT_NEAR(model.gain(s, c), truth[static_cast<size_t>(s)][static_cast<size_t>(c)] / mean, tolerance)
                << "sensor " << s << " channel " << c;
    }
}

std::vector<std::vector<double>> perChannel(const std::vector<double>& gains, int channels)
{
    std::vector<std::vector<double>> out;
    for (double g : gains)
        out.emplace_back(static_cast<size_t>(channels), g);
    return out;
}

struct RecoveryCase {
    const char* name;
    bool colour;
    morvex::SensorPhotometry sensors;
};

TEST(BlendPhotometry, RecoversKnownGainsAndVignettingAndEvensThemOut)
{
    const std::vector<double> gains{0.85, 1.00, 1.15, 0.92, 1.08};
    const RecoveryCase cases[] = {
        {"gains", true, photometry(gains, 0.0)},
        {"vignetting", true, photometry({}, 0.35)},
        {"gains and vignetting", true, photometry(gains, 0.35)},
        {"gains and vignetting, mono", false, photometry(gains, 0.35)},
        {"gains and vignetting with noise", true, photometry({1.1, 0.9, 1.0, 1.05, 0.95}, 0.2, 2.0)},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const morvex::RigDescription rig = morvex::defaultRig();
        auto layout = blendtest::layoutFor(rig, kSensors);
        ASSERT_TRUE(layout);
        std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame, c.sensors);
        // Grey sensors: the same frames in grey (rendering the mono rig
        // again would only cost time).
        if (!c.colour)
            for (cv::Mat& f : frames)
                cv::cvtColor(f, f, cv::COLOR_RGB2GRAY);
        const cv::Mat out = compensated(*layout, frames);
        const morvex::PhotometricModel& model = layout->compensation().model();
        std::vector<double> truth;
        for (int s : kSensors)
            truth.push_back(c.sensors.gainOf(s));
        expectGains(model, perChannel(truth, c.colour ? 3 : 1), 0.02);
        EXPECT_NEAR(model.falloff(1.0), 1.0 - c.sensors.vignette, 0.03);
        EXPECT_NEAR(model.falloff(0.5), 1.0 - 0.5 * c.sensors.vignette, 0.03);
        cv::Mat reference = blendtest::scenePanorama(layout->geometry(), kFrame, true);
        if (!c.colour)
            cv::cvtColor(reference, reference, cv::COLOR_RGB2GRAY);
        const double quality = blendtest::psnr(out, reference, blendtest::coveredMask(*layout));
        std::printf("%s: PSNR %.2f dB\n", c.name, quality);
        EXPECT_GE(quality, 38.0);
    }
}

// Colour sensors whose channels differ (white balance): a gain per channel.
TEST(BlendPhotometry, EstimatesAGainPerColourChannel)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<std::vector<double>> truth{
        {0.90, 1.00, 1.10}, {1.05, 0.95, 1.00}, {1.00, 1.00, 1.00}, {1.10, 1.05, 0.92}, {0.95, 1.00, 1.08}};
    std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame);
    for (size_t s = 0; s < frames.size(); ++s) {
        const std::vector<double>& g = truth[s];
        cv::multiply(frames[s], cv::Scalar(g[0], g[1], g[2]), frames[s]);
    }
    auto layout = blendtest::layoutFor(rig, kSensors);
    ASSERT_TRUE(layout);
    compensated(*layout, frames);
    expectGains(layout->compensation().model(), truth, 0.02);
}

TEST(BlendPhotometry, LeavesACleanRigUntouched)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    for (int frame : {5, 45}) {
        SCOPED_TRACE(frame);
        const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, frame);
        auto layout = blendtest::layoutFor(rig, kSensors);
        ASSERT_TRUE(layout);
        const cv::Mat out = compensated(*layout, frames);
        cv::Mat plain(out.size(), out.type());
        layout->blend(frames.data(), plain);
        EXPECT_TRUE(layout->compensation().scale().empty());
        EXPECT_TRUE(layout->compensation().model().nearIdentity());
        EXPECT_EQ(cv::norm(out, plain, cv::NORM_INF), 0.0);
    }
}

// Clipped highlights: bright sensors lose their top levels, so where they
// overlap a darker one the ratio says nothing about the gain.
TEST(BlendPhotometry, ClippedHighlightsDoNotPullTheEstimate)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<double> gains{1.9, 1.3, 1.7, 1.2, 1.6};
    std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame);
    int clipped = 0;
    for (size_t s = 0; s < frames.size(); ++s) {
        frames[s].convertTo(frames[s], CV_8U, gains[s]);
        cv::Mat grey;
        cv::cvtColor(frames[s], grey, cv::COLOR_RGB2GRAY);
        clipped += cv::countNonZero(grey >= 250);
    }
    // The case only means something when much of the picture is clipped.
    ASSERT_GT(clipped, 20000);
    auto layout = blendtest::layoutFor(rig, kSensors);
    ASSERT_TRUE(layout);
    compensated(*layout, frames);
    expectGains(layout->compensation().model(), perChannel(gains, 3), 0.02);
}

// Something that moved between the sensors' exposures: a bright disc that
// one sensor sees in the overlap and its neighbour does not.
TEST(BlendPhotometry, AMovingObjectInAnOverlapDoesNotPullTheEstimate)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const morvex::SensorPhotometry sensors = photometry({0.85, 1.00, 1.15, 0.92, 1.08}, 0.35);
    auto layout = blendtest::layoutFor(rig, kSensors);
    ASSERT_TRUE(layout);
    std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame, sensors);
    // Sensor 1's right edge overlaps sensor 0 (sensor 1 looks left of
    // sensor 0 on the built-in rigs, and its left edge another sensor):
    // discs at both edges hit an overlap either way.
    for (int x : {60, rig.width - 60})
        cv::circle(frames[1], cv::Point(x, rig.height / 2), 55, cv::Scalar(250, 30, 200), cv::FILLED);
    compensated(*layout, frames);
    expectGains(layout->compensation().model(), perChannel({0.85, 1.00, 1.15, 0.92, 1.08}, 3), 0.02);
    EXPECT_NEAR(layout->compensation().model().falloff(1.0), 0.65, 0.03);
}

// A run of frame sets as rig_develop blends them: the estimate is made
// once and kept (with noise it moves little); when one sensor's exposure
// changes, it is made afresh and follows.
TEST(BlendPhotometry, KeepsTheEstimateAcrossFrameSetsAndFollowsAChangeOfLight)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    std::vector<double> gains{0.85, 1.00, 1.15, 0.92, 1.08};
    auto layout = blendtest::layoutFor(rig, kSensors);
    ASSERT_TRUE(layout);
    double lowest = 1e9, highest = 0;
    for (int frame = 10; frame < 16; ++frame) {
        const cv::Scalar level =
            cv::mean(compensated(*layout, blendtest::developedFrames(rig, kSensors, frame, photometry(gains, 0.35, 2.0))));
        lowest = std::min(lowest, level[1]);
        highest = std::max(highest, level[1]);
    }
    EXPECT_EQ(layout->compensation().estimates(), 1);
    EXPECT_LT((highest - lowest) / lowest, 0.01); // the object moves a little; the level stays
    expectGains(layout->compensation().model(), perChannel(gains, 3), 0.02);

    gains[2] = 0.90; // sensor 2 turned its exposure down
    for (int frame = 16; frame < 20; ++frame)
        compensated(*layout, blendtest::developedFrames(rig, kSensors, frame, photometry(gains, 0.35, 2.0)));
    EXPECT_EQ(layout->compensation().estimates(), 2);
    expectGains(layout->compensation().model(), perChannel(gains, 3), 0.02);
}

} // namespace
