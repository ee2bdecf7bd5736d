// The stitched panorama against the scene drawn straight onto the same
// panorama grid: the simulated sensors see exactly that scene, so every
// difference is the blender's (or the sensors' sampling and demosaicing).
#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_fixture.h"
#include "sim/builtin_rigs.h"

namespace {

using blendtest::StitchValues;

struct QualityCase {
    const char* name;
    morvex::RigDescription rig;
    std::vector<int> sensors;
    int frame;
};

morvex::RigDescription monoRig()
{
    morvex::RigDescription rig = morvex::defaultRig();
    rig.color = 0;
    return rig;
}

std::vector<QualityCase> qualityCases()
{
    return {
        {"default rig", morvex::defaultRig(), {0, 1, 2, 3, 4}, 10},
        // Frame 45 puts the moving object on the left/right edge.
        {"default rig, object on the edge", morvex::defaultRig(), {0, 1, 2, 3, 4}, 45},
        {"mono rig", monoRig(), {0, 1, 2, 3, 4}, 20},
        {"stereo rig, upper sensors", morvex::stereoRig(), {0, 2, 4, 6, 8}, 30},
    };
}

TEST(BlendQuality, StitchedPanoramaMatchesTheSceneOverEveryCoveredPixel)
{
    for (const QualityCase& c : qualityCases()) {
        SCOPED_TRACE(c.name);
        auto blender = blendtest::configuredBlender(c.rig, c.sensors);
        auto layout = blendtest::layoutFor(c.rig, c.sensors);
        ASSERT_TRUE(blender && layout);
        int status = -1;
        blendtest::LibraryImage out = blendtest::stitch(*blender, blendtest::developedFrames(c.rig, c.sensors, c.frame), &status);
        ASSERT_EQ(status, 0);
        const cv::Mat stitched = blendtest::viewOf(*out);
        const morvex::PanoramaGeometry& g = layout->geometry();
        ASSERT_EQ(stitched.size(), cv::Size(g.width, g.height));
        const cv::Mat reference = blendtest::scenePanorama(g, c.frame, c.rig.color != 0);
        const cv::Mat covered = blendtest::coveredMask(*layout);
        // Crop 1 keeps full rows only.
        EXPECT_EQ(cv::countNonZero(covered), g.width * g.height);
        const double quality = blendtest::psnr(stitched, reference, covered);
        RecordProperty(std::string("psnr ") + c.name, std::to_string(quality));
        std::printf("%s: %dx%d, PSNR %.2f dB\n", c.name, g.width, g.height, quality);
        EXPECT_GE(quality, 30.0);
    }
}

} // namespace

namespace {

// One stitched frame set of the default rig as a PNG: into the build tree,
// or, with RIG_TOOLS_UPDATE_DOCS set, into docs/ for the README. The
// sensors differ as the simulator's default makes them; the blender evens
// them out.
TEST(BlendQuality, SavesTheDefaultRigPanoramaAsPng)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<int> sensors{0, 1, 2, 3, 4};
    auto blender = blendtest::configuredBlender(rig, sensors);
    ASSERT_TRUE(blender);
    int status = -1;
    blendtest::LibraryImage out = blendtest::stitch(
        *blender, blendtest::developedFrames(rig, sensors, 12, morvex::defaultSensorPhotometry()), &status);
    ASSERT_EQ(status, 0);
    // Compensated, the picture is as close to the scene as a clean rig's.
    auto layout = blendtest::layoutFor(rig, sensors);
    ASSERT_TRUE(layout);
    const double quality = blendtest::psnr(blendtest::viewOf(*out), blendtest::scenePanorama(layout->geometry(), 12, true),
                                           blendtest::coveredMask(*layout));
    std::printf("default sensor differences, compensated: PSNR %.2f dB\n", quality);
    EXPECT_GE(quality, 40.0);
    cv::Mat bgr;
    cv::cvtColor(blendtest::viewOf(*out), bgr, cv::COLOR_RGB2BGR);
    const char* directory = std::getenv("RIG_TOOLS_UPDATE_DOCS") ? RIG_TOOLS_DOCS_DIR : BLEND_TEST_OUTPUT_DIR;
    const std::string path = std::string(directory) + "/panorama-default-rig.png";
    ASSERT_TRUE(cv::imwrite(path, bgr));
    EXPECT_EQ(cv::imread(path, cv::IMREAD_COLOR).size(), bgr.size());
}

} // namespace

namespace {

using blendtest::measureSeams;
using blendtest::SeamReport;

struct SeamFixture {
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<int> sensors{0, 1, 2, 3, 4};
    std::unique_ptr<morvex::BlendLayout> layout = blendtest::layoutFor(rig, sensors);
    cv::Mat stitched, reference, count;
    blendtest::LibraryImage out;

    SeamFixture()
    {
        auto blender = blendtest::configuredBlender(rig, sensors);
        if (!blender || !layout)
            return;
        int status = -1;
        out = blendtest::stitch(*blender, blendtest::developedFrames(rig, sensors, 5), &status);
        if (status != 0)
            return;
        stitched = blendtest::viewOf(*out);
        reference = blendtest::scenePanorama(layout->geometry(), 5, true);
        count = blendtest::contributorCount(*layout);
    }
};

// Where several sensors meet, a seam would show as a larger error, or as a
// jump of the error from one pixel to the next where a sensor's weight
// starts. Both are compared with the areas that one sensor covers alone.
TEST(BlendQuality, OverlapsAndTheirBordersShowNoSeam)
{
    SeamFixture f;
    ASSERT_FALSE(f.stitched.empty());
    const SeamReport r = measureSeams(f.stitched, f.reference, f.count);
    std::printf("mean error / step: single %.3f / %.3f (%d px), overlap %.3f / %.3f (%d px), "
                "overlap borders %.3f / %.3f (%d px)\n",
                r.single.meanError, r.single.meanStep, r.single.pixels, r.overlap.meanError, r.overlap.meanStep,
                r.overlap.pixels, r.border.meanError, r.border.meanStep, r.border.pixels);
    // Overlaps make up a large part of the panorama and their borders run
    // across every row.
    EXPECT_GT(r.overlap.pixels, static_cast<int>(f.count.total() / 10));
    EXPECT_GE(r.border.pixels, 8 * f.count.rows);
    EXPECT_TRUE(r.seamless());
}

// The measure itself: one sensor brighter by a few levels than the others,
// as unbalanced exposure would make it, is a seam it must see.
TEST(BlendQuality, TheSeamMeasureSeesABrighterSensor)
{
    SeamFixture f;
    ASSERT_FALSE(f.stitched.empty());
    cv::Mat spoiled = f.stitched.clone();
    for (const morvex::BlendPiece& piece : f.layout->pieces()) {
        if (piece.sensor != 1)
            continue;
        // Where sensor 1 covers alone, 6 levels brighter.
        cv::Mat region = spoiled(piece.area);
        cv::add(region, cv::Scalar::all(6), region, piece.weights == 256);
    }
    EXPECT_FALSE(measureSeams(spoiled, f.reference, f.count).seamless());
}

} // namespace
