// What configure accepts, what it refuses, and that it keeps its own copy.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_fixture.h"
#include "blender/blender.h"
#include "runtime/status.h"
#include "sim/builtin_rigs.h"

namespace {

// configure's arguments for the first n sensors of a rig, owned here.
struct Arguments {
    // Kept apart from the vectors so that a case can pass a count that does not match them.
    int n;
    std::vector<int> widths, heights;
    std::vector<morvex::SensorCalibration> sensors;
    // These point into sensors, so later edits of a sensor reach configure without rebuilding the
    // tables. A copy of the struct would still point at the original's sensors.
    std::vector<double*> D, K, R, T;

    explicit Arguments(const morvex::RigDescription& rig, int count = 5) : n(count)
    {
        for (int i = 0; i < count; ++i) {
            widths.push_back(rig.width);
            heights.push_back(rig.height);
            sensors.push_back(rig.sensors[static_cast<size_t>(i)]);
        }
        // Runs after sensors is complete, because growing it could move the elements and leave the
        // pointers dangling.
        for (auto& s : sensors) {
            D.push_back(s.D.data());
            K.push_back(s.K.data());
            R.push_back(s.R.data());
            T.push_back(s.T.data());
        }
    }

    int configure(morvex::Module& blender)
    {
        // Passes data() as it is, which need not be null for an emptied vector; the test of null
        // tables therefore makes its own call.
        return blender.configure(n, widths.data(), heights.data(), D.data(), K.data(), R.data(), T.data());
    }
};

struct ConfigureCase {
    const char* name;
    // std::function, because some of the changes capture a NaN or an infinity.
    std::function<void(Arguments&)> spoil;
    int status;
};

TEST(BlendConfigure, RefusesWhatCannotDescribeASensor)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry starts from a valid configuration. Missing arguments and bad counts expect
    // kInvalidArgument, while values that describe no usable sensor expect kBadCalibration.
    const ConfigureCase cases[] = {
        {"no sensor", [](Arguments& a) { a.n = 0; }, morvex::kInvalidArgument},
        {"negative count", [](Arguments& a) { a.n = -1; }, morvex::kInvalidArgument},
        {"eleven sensors", [](Arguments& a) { a.n = 11; }, morvex::kInvalidArgument},
        {"null widths", [](Arguments& a) { a.widths.clear(); }, morvex::kInvalidArgument},
        {"null heights", [](Arguments& a) { a.heights.clear(); }, morvex::kInvalidArgument},
        {"null D table", [](Arguments& a) { a.D.clear(); }, morvex::kInvalidArgument},
        {"null T table", [](Arguments& a) { a.T.clear(); }, morvex::kInvalidArgument},
        {"null K entry", [](Arguments& a) { a.K[3] = nullptr; }, morvex::kInvalidArgument},
        {"null R entry", [](Arguments& a) { a.R[4] = nullptr; }, morvex::kInvalidArgument},
        {"zero width", [](Arguments& a) { a.widths[1] = 0; }, morvex::kBadCalibration},
        {"negative height", [](Arguments& a) { a.heights[2] = -480; }, morvex::kBadCalibration},
        {"width beyond 16-bit maps", [](Arguments& a) { a.widths[0] = 40000; }, morvex::kBadCalibration},
        {"NaN distortion", [nan](Arguments& a) { a.sensors[2].D[0] = nan; }, morvex::kBadCalibration},
        {"infinite translation", [inf](Arguments& a) { a.sensors[4].T[2] = inf; }, morvex::kBadCalibration},
        {"NaN rotation", [nan](Arguments& a) { a.sensors[1].R[5] = nan; }, morvex::kBadCalibration},
        {"zero fx", [](Arguments& a) { a.sensors[0].K[0] = 0; }, morvex::kBadCalibration},
        {"zero fy", [](Arguments& a) { a.sensors[3].K[4] = 0; }, morvex::kBadCalibration},
        {"projective last row", [](Arguments& a) { a.sensors[1].K[6] = 0.01; }, morvex::kBadCalibration},
        {"all-zero calibration",
         [](Arguments& a) {
             for (auto& s : a.sensors) {
                 s.D.fill(0);
                 s.K.fill(0);
                 s.R.fill(0);
                 s.T.fill(0);
             }
         },
         morvex::kBadCalibration},
        {"singular rotation", [](Arguments& a) { a.sensors[2].R.fill(0); }, morvex::kBadCalibration},
        {"sensors looking away from every row",
         [](Arguments& a) {
             // Every sensor looks straight up the cylinder's axis with a
             // narrow view, above the highest row a panorama has.
             for (auto& s : a.sensors) {
                 s.R = {1, 0, 0, 0, 0, 1, 0, -1, 0};
                 // With this focal length an image 1000 pixels wide would span about 0.6 degrees,
                 // so no edge of the view reaches down to a panorama row.
                 s.K[0] = s.K[4] = 100000;
             }
         },
         morvex::kBadCalibration},
    };
    for (const ConfigureCase& c : cases) {
        // Fresh arguments and a fresh blender for each case: an earlier accepted configuration
        // would survive a refusal and hide it from the compute below.
        Arguments args(morvex::defaultRig());
        c.spoil(args);
        auto blender = morvex::makeCylindricalBlender();
        // A cleared vector may still return its old storage from data(), so emptiness is turned
        // into a real null here.
        const int status = blender->configure(args.n, args.widths.empty() ? nullptr : args.widths.data(),
                                              args.heights.empty() ? nullptr : args.heights.data(),
                                              args.D.empty() ? nullptr : args.D.data(), args.K.data(),
                                              args.R.data(), args.T.empty() ? nullptr : args.T.data());
        EXPECT_EQ(status, c.status) << c.name;
        // A refused configuration leaves the blender unconfigured.
        std::vector<_KyvraImage*> none(10, nullptr);
        _KyvraImage* out = nullptr;
        EXPECT_EQ(blender->compute(none.data(), &out), morvex::kNotConfigured) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

// Extreme but finite calibrations give a panorama or a refusal, never
// undefined arithmetic (sizes are derived from them in floating point).
TEST(BlendConfigure, SurvivesExtremeFiniteCalibrations)
{
    // Captureless changes as plain function pointers: GCC 12 at -O2 takes
    // std::function members of this nested table for uninitialised.
    const struct {
        const char* name;
        void (*spoil)(Arguments&);
        int status;
        std::vector<int> widths; // scale widths to try; 0 is automatic
    } cases[] = {
        // The automatic width would be the largest, 16384: slow, not special.
        {"focal lengths of a pinhole far away",
         [](Arguments& a) {
             a.sensors[0].K[0] = 1e12;
             a.sensors[0].K[4] = 1e12;
         },
         morvex::kOk,
         {1000}},
        {"a tiny horizontal focal length", [](Arguments& a) { a.sensors[1].K[0] = 1e-3; }, morvex::kOk, {0, 1000}},
        {"an enormous translation", [](Arguments& a) { a.sensors[2].T = {1e300, -1e300, 1e300}; }, morvex::kOk,
         {0, 1000}},
        {"every focal length tiny",
         [](Arguments& a) {
             // One tiny focal length among usable sensors is accepted in a case above; here no
             // usable sensor remains, and the refusal is expected at a fixed width as well as at
             // the automatic one.
             for (auto& s : a.sensors)
                 s.K[0] = s.K[4] = 1e-5;
         },
         morvex::kBadCalibration,
         {0, 1000}},
    };
    for (const auto& entry : cases) {
        Arguments args(morvex::defaultRig());
        entry.spoil(args);
        for (int width : entry.widths) {
            // A new blender for each width, so that a configuration accepted at one width cannot
            // influence the next. The width is set before configure, which then has to cope with
            // the calibration at that width.
            auto blender = morvex::makeCylindricalBlender();
            ASSERT_EQ(blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, width), morvex::kOk);
            EXPECT_EQ(args.configure(*blender), entry.status) << entry.name << ", width " << width;
        }
    }
}

TEST(BlendConfigure, AcceptsOneToTenSensors)
{
    for (int n : {1, 2, 5}) {
        Arguments args(morvex::defaultRig(), n);
        auto blender = morvex::makeCylindricalBlender();
        EXPECT_EQ(args.configure(*blender), morvex::kOk) << n;
    }
    // The default rig has five sensors, so the upper limit needs another rig. Eleven is refused in
    // the test above.
    Arguments ten(morvex::stereoRig(), 10);
    auto blender = morvex::makeCylindricalBlender();
    EXPECT_EQ(ten.configure(*blender), morvex::kOk);
}

TEST(BlendConfigure, ARefusedReconfigurationKeepsThePreviousOne)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    Arguments good(rig);
    auto blender = morvex::makeCylindricalBlender();
    ASSERT_EQ(blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, 1000), morvex::kOk);
    ASSERT_EQ(good.configure(*blender), morvex::kOk);
    Arguments bad(rig);
    // A zero fx is the single difference from the accepted arguments.
    bad.sensors[0].K[0] = 0;
    EXPECT_EQ(bad.configure(*blender), morvex::kBadCalibration);
    int status = -1;
    auto out = blendtest::stitch(*blender, blendtest::developedFrames(rig, {0, 1, 2, 3, 4}, 0), &status);
    // Stops the test on failure, as out would be empty and the next line reads through it.
    ASSERT_EQ(status, morvex::kOk);
    // The stitch has to succeed with the first configuration still in place. A refusal on a
    // blender that was never configured leaves it unconfigured instead, as the first test checks.
    EXPECT_EQ(out->width, 1000);
}

// The caller frees configure's arrays as soon as it returns: the blender
// must have copied everything (under AddressSanitizer a late read would
// also be reported as use after free).
TEST(BlendConfigure, KeepsItsOwnCopyOfTheCalibration)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<int> sensors{0, 1, 2, 3, 4};
    auto blender = morvex::makeCylindricalBlender();
    ASSERT_EQ(blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, 1000), morvex::kOk);
    {
        // On the heap in its own scope, so the arrays are freed before the first compute.
        auto args = std::make_unique<Arguments>(rig);
        ASSERT_EQ(args->configure(*blender), morvex::kOk);
        // Freed memory often keeps its old contents, so the values are ruined first: a blender
        // that had kept the pointers would then work with NaN or a width of -1 even without a
        // sanitizer.
        for (auto& s : args->sensors)
            s.K.fill(std::numeric_limits<double>::quiet_NaN());
        args->widths.assign(5, -1);
    }
    // A later size change rebuilds the maps from the copy as well.
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, sensors, 3);
    std::vector<cv::Mat> halves;
    for (const cv::Mat& f : frames) {
        cv::Mat h;
        cv::resize(f, h, cv::Size(f.cols / 2, f.rows / 2), 0, 0, cv::INTER_AREA);
        halves.push_back(h);
    }
    // The configured size goes first, so that the half-size images force the change of size on a
    // blender already in use.
    const std::vector<cv::Mat>* inputs[] = {&frames, &halves};
    for (const std::vector<cv::Mat>* input : inputs) {
        int status = -1;
        auto out = blendtest::stitch(*blender, *input, &status);
        ASSERT_EQ(status, morvex::kOk);
        // Default values match the blender's, whose width was set to the same 1000 above.
        auto layout = blendtest::layoutForSize(rig, sensors, blendtest::StitchValues(), input->front().size());
        const cv::Mat reference = blendtest::scenePanorama(layout->geometry(), 3, true);
        ASSERT_EQ(blendtest::viewOf(*out).size(), reference.size());
        // The mask is 255 everywhere because the five sensors go round and the default crop leaves
        // no uncovered pixel.
        EXPECT_GT(blendtest::psnr(blendtest::viewOf(*out), reference, cv::Mat(reference.size(), CV_8UC1, 255)), 30.0);
    }
}

} // namespace
