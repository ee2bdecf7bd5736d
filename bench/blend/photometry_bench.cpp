// Sensors that differ, before and after the blender's photometric
// compensation: five views of the default rig as the blender's quality
// tests stitch them (frame set 10, width 1000, crop 1), the sensors given
// gains (0.85, 1.00, 1.15, 0.92, 1.08), lens vignetting 1 - 0.35 r^2, both,
// or neither. Prints, in one run, per case:
//   - PSNR against the scene over the covered pixels, and the seam measure
//     of the quality tests, for the plain blend (as before) and compensated;
//   - the estimated gains against the true relative gains, and the
//     estimated vignetting at the image corner against the true one;
// then the blend time per frame set, plain and compensated once settled,
// and what the first frame set's estimate costs; and the flicker of the
// panorama's mean level over 100 frame sets of a still scene with noise.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "blend_fixture.h"
#include "blender/blender_layout.h"
#include "imaging/processing.h"
#include "runtime/sim_photometry.h"
#include "sim/builtin_rigs.h"
#include "sim/rig_renderer.h"
#include "sim/sensor_response.h"

namespace {

const std::vector<double> kGains{0.85, 1.00, 1.15, 0.92, 1.08};
constexpr double kVignette = 0.35;
constexpr int kFrame = 10;
const std::vector<int> kSensors{0, 1, 2, 3, 4};

struct Case {
    const char* name;
    morvex::SensorPhotometry photometry;
};

std::vector<Case> cases()
{
    morvex::SensorPhotometry gains, vignette, both;
    gains.gains = both.gains = kGains;
    vignette.vignette = both.vignette = kVignette;
    morvex::SensorPhotometry defaultRig = morvex::defaultSensorPhotometry();
    return {{"clean", {}},
            {"gains", gains},
            {"vignetting", vignette},
            {"gains + vignetting", both},
            {"default rig's sensors", defaultRig}};
}

cv::Mat blendWith(morvex::BlendLayout& layout, const std::vector<cv::Mat>& frames, bool compensate)
{
    const morvex::PanoramaGeometry& g = layout.geometry();
    cv::Mat out(g.height, g.width, frames[0].type());
    if (compensate)
        layout.blendCompensated(frames.data(), out);
    else
        layout.blend(frames.data(), out);
    return out;
}

struct Timing {
    double wallMs, cpuMs;
};

template <typename F>
Timing timePerCall(int calls, F&& f)
{
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    for (int i = 0; i < calls; ++i)
        f();
    const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC * 1000.0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    return {wall / calls, cpu / calls};
}

void qualityFigures()
{
    const morvex::RigDescription rig = morvex::defaultRig();
    std::printf("%-20s | %-22s | %-28s | %s\n", "case", "PSNR dB before / after",
                "worst seam step before/after", "gains (est. vs true, worst %), corner V est/true");
    for (const Case& c : cases()) {
        const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame, c.photometry);
        auto layout = blendtest::layoutFor(rig, kSensors);
        const cv::Mat reference = blendtest::scenePanorama(layout->geometry(), kFrame, true);
        const cv::Mat count = blendtest::contributorCount(*layout);
        const cv::Mat covered = count > 0;
        const cv::Mat before = blendWith(*layout, frames, false);
        const cv::Mat after = blendWith(*layout, frames, true);
        const blendtest::SeamReport sb = blendtest::measureSeams(before, reference, count);
        const blendtest::SeamReport sa = blendtest::measureSeams(after, reference, count);
        const morvex::PhotometricModel& m = layout->compensation().model();
        double mean = 0;
        for (int s = 0; s < 5; ++s)
            mean += c.photometry.gainOf(s);
        mean /= 5;
        double worst = 0;
        for (int s = 0; s < 5; ++s)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, std::fabs(m.gain(s, ch) / (c.photometry.gainOf(s) / mean) - 1.0));
        std::printf("%-20s | %7.2f / %7.2f      | %5.2f,%5.2f / %5.2f,%5.2f  | worst %.2f %%, V(1) %.3f / %.3f%s\n",
                    c.name, blendtest::psnr(before, reference, covered), blendtest::psnr(after, reference, covered),
                    std::max(sb.border.meanStep, sb.overlap.meanStep), std::max(sb.border.meanError, sb.overlap.meanError),
                    std::max(sa.border.meanStep, sa.overlap.meanStep), std::max(sa.border.meanError, sa.overlap.meanError),
                    100.0 * worst, m.falloff(1.0), 1.0 - c.photometry.vignette,
                    layout->compensation().scale().empty() ? " (left untouched)" : "");
        std::printf("%-20s   estimated gains (green):", "");
        for (int s = 0; s < 5; ++s)
            std::printf(" %.4f", m.gain(s, 1));
        std::printf("; seams before: single %.3f/%.3f overlap %.3f/%.3f border %.3f/%.3f, after: single "
                    "%.3f/%.3f overlap %.3f/%.3f border %.3f/%.3f (mean error/step)\n",
                    sb.single.meanError, sb.single.meanStep, sb.overlap.meanError, sb.overlap.meanStep,
                    sb.border.meanError, sb.border.meanStep, sa.single.meanError, sa.single.meanStep,
                    sa.overlap.meanError, sa.overlap.meanStep, sa.border.meanError, sa.border.meanStep);
    }
}

void timingFigures()
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const Case both = cases()[3];
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kSensors, kFrame, both.photometry);
    auto plain = blendtest::layoutFor(rig, kSensors);
    // Plain and compensated in alternating rounds, the fastest round of
    // each counted: on a machine that other work keeps busy, that is the
    // figure least disturbed by it.
    constexpr int kCalls = 20, kRounds = 9;
    cv::Mat out(plain->geometry().height, plain->geometry().width, CV_8UC3);
    plain->blend(frames.data(), out); // first use makes the buffers
    auto settled = blendtest::layoutFor(rig, kSensors);
    for (int i = 0; i < 5; ++i)
        settled->blendCompensated(frames.data(), out);
    morvex::PhotometricCompensation alone;
    const morvex::PanoramaGeometry& g = settled->geometry();
    alone.prepare(settled->pieces(), settled->inputSizes(), cv::Size(g.width, g.height));
    for (int i = 0; i < 5; ++i)
        alone.update(frames.data(), settled->pieces());
    Timing before{1e9, 1e9}, after{1e9, 1e9}, update{1e9, 1e9};
    auto keepFastest = [](Timing& best, const Timing& t) {
        best.wallMs = std::min(best.wallMs, t.wallMs);
        best.cpuMs = std::min(best.cpuMs, t.cpuMs);
    };
    for (int round = 0; round < kRounds; ++round) {
        keepFastest(before, timePerCall(kCalls, [&] { plain->blend(frames.data(), out); }));
        keepFastest(after, timePerCall(kCalls, [&] { settled->blendCompensated(frames.data(), out); }));
        keepFastest(update, timePerCall(kCalls, [&] { alone.update(frames.data(), settled->pieces()); }));
    }
    // The first estimate: a fresh layout per call.
    std::vector<std::unique_ptr<morvex::BlendLayout>> fresh;
    for (int i = 0; i < 5; ++i)
        fresh.push_back(blendtest::layoutFor(rig, kSensors));
    size_t next = 0;
    const Timing first = timePerCall(5, [&] { fresh[next++]->blendCompensated(frames.data(), out); });
    std::printf("\nblend time per frame set (fastest of %d rounds of %d frame sets, %d OpenCV threads): plain %.2f ms wall / %.2f ms CPU; "
                "compensated, settled %.2f ms wall / %.2f ms CPU (%.2fx wall, %.2fx CPU); first frame set with "
                "the full estimate %.2f ms wall / %.2f ms CPU\n",
                kRounds, kCalls, cv::getNumThreads(), before.wallMs, before.cpuMs, after.wallMs, after.cpuMs,
                after.wallMs / before.wallMs, after.cpuMs / before.cpuMs, first.wallMs, first.cpuMs);
    std::printf("of which the settled model's update from the frame set: %.2f ms wall / %.2f ms CPU; overlap pairs "
                "prepared at configure: %zu\n",
                update.wallMs, update.cpuMs, alone.pairCount());
}

// A still scene seen by the noisy sensors: one rendered frame set, each
// frame set with its own noise.
void flickerFigures()
{
    const morvex::RigDescription rig = morvex::defaultRig();
    morvex::SensorPhotometry noisy;
    noisy.gains = kGains;
    noisy.vignette = kVignette;
    noisy.noise = 2.0;
    morvex::SensorPhotometry noiseOnly = noisy;
    noiseOnly.gains.clear();
    noiseOnly.vignette = 0;
    morvex::SensorPhotometry shading = noisy;
    shading.noise = 0;
    const morvex::RigRenderer renderer(rig, shading);
    std::vector<cv::Mat> still;
    std::vector<morvex::SensorResponse> noise;
    for (int s : kSensors) {
        cv::Mat raw(rig.height, rig.width, CV_8UC1);
        renderer.renderRaw(s, kFrame, raw);
        still.push_back(raw);
        noise.emplace_back(noiseOnly, s, rig.width, rig.height);
    }
    auto layout = blendtest::layoutFor(rig, kSensors);
    double lowest = 1e9, highest = 0, first = 0;
    for (int frame = 1; frame <= 100; ++frame) {
        std::vector<cv::Mat> frames;
        for (size_t s = 0; s < still.size(); ++s) {
            cv::Mat raw = still[s].clone(), rgb;
            noise[s].apply(frame, raw);
            morvex::debayerToRgb(raw, rgb);
            frames.push_back(rgb);
        }
        const cv::Scalar level = cv::mean(blendWith(*layout, frames, true));
        const double mean = (level[0] + level[1] + level[2]) / 3.0;
        if (frame == 1)
            first = mean;
        lowest = std::min(lowest, mean);
        highest = std::max(highest, mean);
    }
    std::printf("\nflicker over 100 frame sets of a still scene with noise 2: mean level %.3f .. %.3f, moves by "
                "%.3f %% (first %.3f); full estimates: %d\n",
                lowest, highest, 100.0 * (highest - lowest) / lowest, first, layout->compensation().estimates());
}

} // namespace

int main()
{
    qualityFigures();
    timingFigures();
    flickerFigures();
    return 0;
}
