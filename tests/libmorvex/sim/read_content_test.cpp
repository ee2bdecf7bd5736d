// What a read delivers, pixel for pixel: the raw images are the renderer's
// picture of the same frame set, the processed images what the debayer and
// the image filter make of them with the rig's own values.
#include <opencv2/core.hpp>

#include "imaging/image_records.h"
#include "imaging/processing.h"
#include "sim/builtin_rigs.h"
#include "sim/rig_filter.h"
#include "sim/rig_renderer.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Adds nothing to SimTest; it gives these tests a suite name of their own.
class ReadContentTest : public SimTest {};

TEST_F(ReadContentTest, RawAndProcessedImagesMatchTheRendererAndTheProcessing)
{
    start({{"MORVEX_SIM_RIGS", "vorlins6kq2v418"}});
    // Has to be the rig that the identifier given to start selects, since the expected pictures
    // are computed from this description and not from the device.
    const morvex::RigDescription rig = morvex::stereoRig();
    const morvex::RigRenderer renderer(rig);
    const morvex::ImageFilter filter(morvex::filterSettingsOfRig(rig));
    // Sensors 0 and 9 raw and processed, read three times; raw of sensor 4
    // only processed, so that path renders on its own.
    const std::vector<int> types = {KYVRA_RAW_IMAGE0, KYVRA_IMAGE0 + 9, KYVRA_RAW_IMAGE0 + 9, KYVRA_IMAGE0,
                                    KYVRA_IMAGE0 + 4};
    for (int r = 0; r < 3; ++r) {
        std::vector<ImageHolder> images;
        ASSERT_EQ(read(types, images), KYVRA_SUCCESS);
        // One index serves all entries: whatever a single read returns belongs to the same frame
        // set. If the images came from different sets, the comparison below would fail for some of
        // them.
        const int64_t index = images[0]->index;
        for (size_t k = 0; k < types.size(); ++k) {
            // Relies on the raw types lying above all processed ones. KYVRA_IMAGE0 + 9 is below
            // KYVRA_RAW_IMAGE0 and so means processed, sensor 9.
            const bool raw = types[k] >= KYVRA_RAW_IMAGE0;
            const int sensor = raw ? types[k] - KYVRA_RAW_IMAGE0 : types[k] - KYVRA_IMAGE0;
            cv::Mat expected(rig.height, rig.width, CV_8UC1);
            renderer.renderRaw(sensor, index, expected);
            // A processed image is the raw one debayered and then filtered, in that order. The
            // filter works in place here, with the same matrix as source and target.
            if (!raw) {
                cv::Mat rgb;
                morvex::debayerToRgb(expected, rgb);
                filter.apply(rgb, rgb);
                expected = rgb;
            }
            const cv::Mat delivered = morvex::viewOfRecord(*images[k]);
            // Checked first and fatally, because cv::norm throws on matrices of different type
            // instead of reporting a difference.
            ASSERT_EQ(delivered.type(), expected.type()) << "entry " << k;
            EXPECT_EQ(cv::norm(delivered, expected, cv::NORM_INF), 0.0) << "read " << r << " entry " << k;
        }
    }
}

TEST_F(ReadContentTest, RigValuesShapeTheProcessedImage)
{
    // The same scene through a rig whose filter values are not neutral.
    morvex::RigDescription rig = morvex::defaultRig();
    // Set before the renderer and the filter are built from the rig, so both see these values, and
    // the file written below carries the same ones.
    rig.values16to22 = {10, 150, 80, 5, 120, 100, 90};
    const morvex::RigRenderer renderer(rig);
    const morvex::ImageFilter filter(morvex::filterSettingsOfRig(rig));
    TempDir dir;
    {
        FILE* file = std::fopen((dir / "tuned.rig").string().c_str(), "w");
        ASSERT_NE(file, nullptr);
        // Follows the order of a rig file: the two identifiers, then colour, sensor count and
        // size, the seven values 16 to 22, the four stitching values, and one block per sensor.
        std::fprintf(file, "%s %s\n%d %d %d %d", rig.model.c_str(), rig.secondId.c_str(), rig.color,
                     rig.sensorCount, rig.width, rig.height);
        for (int v : rig.values16to22)
            std::fprintf(file, " %d", v);
        std::fprintf(file, " %d %d %d %d\n\n", rig.stitchingRadius, rig.stitchingRotation, rig.stitchingScaleWidth,
                     rig.stitchingCrop);
        // Each block is D, K, R and T. Seventeen significant digits bring a double back exactly,
        // so the device computes with the same calibration as the renderer here; fewer digits
        // could shift single pixels and break the exact comparison.
        for (const morvex::SensorCalibration& s : rig.sensors) {
            for (double v : s.D)
                std::fprintf(file, "%.17g ", v);
            for (double v : s.K)
                std::fprintf(file, "%.17g ", v);
            for (double v : s.R)
                std::fprintf(file, "%.17g ", v);
            for (double v : s.T)
                std::fprintf(file, "%.17g ", v);
            std::fprintf(file, "\n");
        }
        // Closed before start, as buffered text might otherwise not be in the file yet when the
        // rig is read.
        std::fclose(file);
    }
    start({{"MORVEX_SIM_RIGS", (dir / "tuned.rig").string()}});
    std::vector<ImageHolder> images;
    // Reads just the processed image, so nothing in this call asks for the raw frame it is made
    // from.
    ASSERT_EQ(read({KYVRA_IMAGE0 + 2}, images), KYVRA_SUCCESS);
    cv::Mat raw(rig.height, rig.width, CV_8UC1), expected;
    renderer.renderRaw(2, images[0]->index, raw);
    morvex::debayerToRgb(raw, expected);
    filter.apply(expected, expected);
    EXPECT_EQ(cv::norm(morvex::viewOfRecord(*images[0]), expected, cv::NORM_INF), 0.0);
    // The same raw frame without the filter. It has to differ from the expected picture, otherwise
    // the match above would also hold for a device that ignores the rig's values.
    cv::Mat neutral;
    morvex::debayerToRgb(raw, neutral);
    EXPECT_GT(cv::norm(neutral, expected, cv::NORM_INF), 0.0) << "the values changed nothing";
}

} // namespace
