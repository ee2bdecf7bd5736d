// compute: what it refuses, the output's format and size, and how the
// values change the panorama.
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_fixture.h"
#include "blender/blender.h"
#include "runtime/status.h"
#include "sim/builtin_rigs.h"

namespace {

const std::vector<int> kAllFive{0, 1, 2, 3, 4};

// The returned matrix is a view of the image that holder owns, so holder must outlive it, and
// passing the same holder again releases the earlier image. The status is checked with EXPECT
// because gtest's ASSERT macros need a function returning void; after a failure the caller gets an
// empty matrix.
cv::Mat stitched(morvex::Module& blender, const std::vector<cv::Mat>& frames, blendtest::LibraryImage& holder)
{
    int status = -1;
    holder = blendtest::stitch(blender, frames, &status);
    EXPECT_EQ(status, morvex::kOk);
    return holder ? blendtest::viewOf(*holder) : cv::Mat();
}

TEST(BlendCompute, RefusesBeforeConfigureAndWithoutItsArguments)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kAllFive, 0);
    int status = -1;
    // The frames are valid ones, so the missing configure is the only thing left to refuse.
    auto unconfigured = morvex::makeCylindricalBlender();
    EXPECT_FALSE(blendtest::stitch(*unconfigured, frames, &status));
    EXPECT_EQ(status, morvex::kNotConfigured);

    auto blender = blendtest::configuredBlender(rig, kAllFive);
    ASSERT_TRUE(blender);
    std::vector<_KyvraImage> records;
    for (const cv::Mat& f : frames)
        records.push_back(blendtest::recordOver(f));
    // The table is built by hand because stitch cannot pass null. compute takes no count, so the
    // table needs one entry for each configured sensor.
    std::vector<_KyvraImage*> pointers;
    for (auto& r : records)
        pointers.push_back(&r);
    _KyvraImage* out = nullptr;
    EXPECT_EQ(blender->compute(nullptr, &out), morvex::kInvalidArgument);
    EXPECT_EQ(blender->compute(pointers.data(), nullptr), morvex::kInvalidArgument);
    // Comes after the two calls above, which need a complete table so that a single argument is
    // wrong in each.
    pointers[3] = nullptr;
    EXPECT_EQ(blender->compute(pointers.data(), &out), morvex::kInvalidArgument);
    EXPECT_EQ(out, nullptr);
}

TEST(BlendCompute, RefusesRecordsItCannotRead)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<cv::Mat> colour = blendtest::developedFrames(rig, kAllFive, 0);
    const cv::Mat grey(rig.height, rig.width, CV_8UC1, cv::Scalar(100));
    // Each entry spoils one field of an otherwise valid record. In the last, a colour row needs
    // three bytes per pixel, so a step equal to the width is a third of what the pixels take.
    const struct {
        const char* name;
        void (*spoil)(_KyvraImage&);
    } cases[] = {
        {"backend 0", [](_KyvraImage& r) { r.backend = 0; }},
        {"format 1", [](_KyvraImage& r) { r.format = 1; }},
        {"format 3", [](_KyvraImage& r) { r.format = 3; }},
        {"no pixels", [](_KyvraImage& r) { r.data = nullptr; }},
        {"zero width", [](_KyvraImage& r) { r.width = 0; }},
        {"rows shorter than the pixels", [](_KyvraImage& r) { r.step = r.width; }},
    };
    auto blender = blendtest::configuredBlender(rig, kAllFive);
    ASSERT_TRUE(blender);
    for (const auto& c : cases) {
        // Records are rebuilt for each case, so the damage of one does not reach the next.
        std::vector<_KyvraImage> records;
        for (const cv::Mat& f : colour)
            records.push_back(blendtest::recordOver(f));
        // One bad record in the middle of good ones must be enough to refuse the whole set.
        c.spoil(records[2]);
        std::vector<_KyvraImage*> pointers;
        for (auto& r : records)
            pointers.push_back(&r);
        _KyvraImage* out = nullptr;
        EXPECT_EQ(blender->compute(pointers.data(), &out), morvex::kBadImage) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    // Images too small to show anything once the margin at their border is off.
    std::vector<cv::Mat> tiny;
    // The cut-out shares the frame's pixels and keeps its row step, so its size is what gets it
    // refused.
    for (const cv::Mat& f : colour)
        tiny.push_back(f(cv::Rect(300, 200, 4, 4)));
    int tinyStatus = -1;
    EXPECT_FALSE(blendtest::stitch(*blender, tiny, &tinyStatus));
    EXPECT_EQ(tinyStatus, morvex::kBadImage);
    // A grey image among colour ones.
    std::vector<cv::Mat> mixed = colour;
    // Replaces the matrix header in this vector alone; colour keeps its fifth frame. The grey
    // image has the rig's size, so the format is the one difference.
    mixed[4] = grey;
    int status = -1;
    EXPECT_FALSE(blendtest::stitch(*blender, mixed, &status));
    EXPECT_EQ(status, morvex::kBadImage);
}

TEST(BlendCompute, OutputHasTheInputsFormatAndNeverSwapsChannels)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    auto blender = blendtest::configuredBlender(rig, kAllFive);
    ASSERT_TRUE(blender);
    const std::vector<cv::Mat> rgb = blendtest::developedFrames(rig, kAllFive, 2);
    std::vector<cv::Mat> bgr, grey;
    for (const cv::Mat& f : rgb) {
        // Declared inside the loop, since the vectors share the pixels of what is pushed and a
        // reused matrix would be overwritten by the next frame.
        cv::Mat b, g;
        cv::cvtColor(f, b, cv::COLOR_RGB2BGR);
        cv::cvtColor(f, g, cv::COLOR_RGB2GRAY);
        bgr.push_back(b);
        grey.push_back(g);
    }
    // One holder per panorama, because all three are compared after the last stitch. The same
    // blender takes colour and then grey without being configured again.
    blendtest::LibraryImage fromRgb, fromBgr, fromGrey;
    const cv::Mat a = stitched(*blender, rgb, fromRgb);
    const cv::Mat b = stitched(*blender, bgr, fromBgr);
    const cv::Mat g = stitched(*blender, grey, fromGrey);
    ASSERT_TRUE(fromRgb && fromBgr && fromGrey);
    EXPECT_EQ(fromRgb->format, KYVRA_FORMAT_RGB24);
    EXPECT_EQ(fromBgr->format, KYVRA_FORMAT_RGB24);
    EXPECT_EQ(fromGrey->format, KYVRA_FORMAT_GRAY8);
    EXPECT_EQ(fromGrey->width, fromRgb->width);
    EXPECT_EQ(fromGrey->height, fromRgb->height);
    // Every channel is blended alone, so swapped inputs give exactly the
    // swapped panorama.
    cv::Mat swappedBack;
    cv::cvtColor(b, swappedBack, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(a, swappedBack, cv::NORM_INF), 0.0);
    cv::Mat greyOfColour;
    cv::cvtColor(a, greyOfColour, cv::COLOR_RGB2GRAY);
    // Grey is rounded to 8 bits before blending on one side and after it on the other, so small
    // differences are allowed here, unlike in the channel swap.
    EXPECT_LE(cv::norm(g, greyOfColour, cv::NORM_INF), 2.0);
}

// Inputs of another size than configured are blended at their own size
// with the calibration scaled to it; the configured size still works after.
TEST(BlendCompute, InputsOfAnotherSizeUseTheScaledCalibration)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    auto blender = blendtest::configuredBlender(rig, kAllFive);
    ASSERT_TRUE(blender);
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kAllFive, 4);
    // 1.0 comes last on purpose: it shows that the configured size works again after two other
    // sizes.
    for (double scale : {0.5, 1.5, 1.0}) {
        std::vector<cv::Mat> resized;
        for (const cv::Mat& f : frames) {
            cv::Mat r;
            // Shrinking averages the source pixels, which keeps aliasing out of the comparison
            // with the scene.
            cv::resize(f, r, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            resized.push_back(r);
        }
        blendtest::LibraryImage holder;
        const cv::Mat out = stitched(*blender, resized, holder);
        // The expected grid is worked out from the size the resized images really have, not from
        // the rig's.
        auto layout = blendtest::layoutForSize(rig, kAllFive, blendtest::StitchValues(), resized[0].size());
        ASSERT_TRUE(layout);
        const cv::Mat reference = blendtest::scenePanorama(layout->geometry(), 4, true);
        ASSERT_EQ(out.size(), reference.size()) << scale;
        const double quality = blendtest::psnr(out, reference, blendtest::coveredMask(*layout));
        std::printf("inputs scaled by %.1f: %dx%d, PSNR %.2f dB\n", scale, out.cols, out.rows, quality);
        // 30 dB is a root mean square error of about 8 of 255 levels.
        EXPECT_GT(quality, 30.0) << scale;
    }
}

TEST(BlendCompute, RotationShiftsTheColumns)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kAllFive, 6);
    blendtest::StitchValues values;
    auto straight = blendtest::configuredBlender(rig, kAllFive, values);
    values.rotation = 90; // a quarter of the 1000 columns
    auto turned = blendtest::configuredBlender(rig, kAllFive, values);
    // -270 + 360 = 90, so this must give the panorama of the value before it.
    values.rotation = -270; // the same yaw
    auto turnedBack = blendtest::configuredBlender(rig, kAllFive, values);
    ASSERT_TRUE(straight && turned && turnedBack);
    blendtest::LibraryImage h0, h1, h2;
    const cv::Mat a = stitched(*straight, frames, h0);
    const cv::Mat b = stitched(*turned, frames, h1);
    const cv::Mat c = stitched(*turnedBack, frames, h2);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    // Column x of the turned panorama shows what column x + 250 shows.
    cv::Mat shifted;
    // The first 250 columns go to the end, since the panorama closes on itself: column 749 of the
    // turned one matches column 999 of the straight one, and column 750 matches column 0.
    cv::hconcat(a.colRange(250, a.cols), a.colRange(0, 250), shifted);
    cv::Mat diff;
    cv::absdiff(b, shifted, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3.0);
    // The maximum above looks at every channel and allows a few odd pixels; the mean, of the first
    // channel, rejects a small difference spread over the whole image.
    EXPECT_LT(cv::mean(diff)[0], 0.2);
    cv::absdiff(b, c, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3.0);
    // Not a panorama that looks the same everywhere.
    cv::absdiff(a, b, diff);
    EXPECT_GT(cv::mean(diff)[0], 5.0);
}

TEST(BlendCompute, CropKeepsOnlyFullyCoveredRowsAndUncoveredPixelsAreBlack)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kAllFive, 8);
    blendtest::StitchValues values;
    auto cropped = blendtest::configuredBlender(rig, kAllFive, values);
    // The layout takes the same values as the blender beside it, so its weights tell which pixels
    // that blender should fill.
    auto croppedLayout = blendtest::layoutFor(rig, kAllFive, values);
    values.crop = 0;
    auto full = blendtest::configuredBlender(rig, kAllFive, values);
    auto fullLayout = blendtest::layoutFor(rig, kAllFive, values);
    ASSERT_TRUE(cropped && full && croppedLayout && fullLayout);
    blendtest::LibraryImage h0, h1;
    const cv::Mat a = stitched(*cropped, frames, h0);
    const cv::Mat b = stitched(*full, frames, h1);
    std::printf("crop 1: %d rows, crop 0: %d rows\n", a.rows, b.rows);
    ASSERT_GT(b.rows, a.rows + 20);
    ASSERT_EQ(a.cols, b.cols);

    const cv::Mat covered = blendtest::coveredMask(*fullLayout);
    // With crop 1 the covered pixels number as many as the panorama has, so there are no holes;
    // the next check makes sure that crop 0 does leave some.
    EXPECT_EQ(cv::countNonZero(blendtest::coveredMask(*croppedLayout)), a.cols * a.rows);
    EXPECT_LT(cv::countNonZero(covered), b.cols * b.rows);
    // Every row of the uncropped panorama covers something.
    cv::Mat rowCover;
    // Reduces each row to its maximum, which is 255 as soon as one pixel in it is covered.
    cv::reduce(covered, rowCover, 1, cv::REDUCE_MAX);
    EXPECT_EQ(cv::countNonZero(rowCover), b.rows);
    cv::Mat uncovered;
    // Copying through a mask into an empty matrix leaves the rest zero, so the norm below sees
    // nothing but uncovered pixels.
    b.copyTo(uncovered, ~covered);
    EXPECT_EQ(cv::norm(uncovered, cv::NORM_INF), 0.0);

    // The cropped rows are the same rows of the same grid.
    const double pitch = croppedLayout->geometry().pitch();
    // The number of rows cut off at the top. It has to come out whole: 12.5 would mean that
    // cropping had moved the sampling grid instead of dropping rows.
    const double offset = (croppedLayout->geometry().topV - fullLayout->geometry().topV) / pitch;
    const int first = static_cast<int>(std::lround(offset));
    EXPECT_NEAR(offset, first, 1e-6);
    ASSERT_GE(first, 0);
    // Checked with ASSERT because rowRange throws when the range leaves the matrix.
    ASSERT_LE(first + a.rows, b.rows);
    cv::Mat diff;
    cv::absdiff(a, b.rowRange(first, first + a.rows), diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3.0);
}

TEST(BlendCompute, ValuesSetAfterConfigureApplyFromTheNextCompute)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    auto blender = blendtest::configuredBlender(rig, kAllFive);
    ASSERT_TRUE(blender);
    const std::vector<cv::Mat> frames = blendtest::developedFrames(rig, kAllFive, 1);
    blendtest::LibraryImage h0, h1;
    // This first stitch matters: the blender has already worked at 1000 columns, so the new value
    // has to replace a layout in use.
    EXPECT_EQ(stitched(*blender, frames, h0).cols, 1000);
    ASSERT_EQ(blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, 500), morvex::kOk);
    EXPECT_EQ(stitched(*blender, frames, h1).cols, 500);
}

TEST(BlendCompute, AutomaticWidthKeepsTheSensorsResolution)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    blendtest::StitchValues values;
    // 0 asks for the automatic width.
    values.scaleWidth = 0;
    auto layout = blendtest::layoutFor(rig, kAllFive, values);
    ASSERT_TRUE(layout);
    double focal = 0;
    // Mean of fx and fy over the rig's five sensors. At a focal length of f pixels, one pixel near
    // the image centre spans about 1 / f radian, so a full turn takes 2 * pi * f columns: about
    // 3142 for f = 500. The tolerance of 1 leaves room for a whole number of columns.
    for (const auto& s : rig.sensors)
        focal += (s.K[0] + s.K[4]) / 2 / 5;
    EXPECT_NEAR(layout->geometry().width, 2 * 3.14159265358979 * focal, 1.0);
}

} // namespace

namespace {

// Sensors that do not go round leave columns uncovered whatever the rows,
// so crop 1 keeps every covered row, as crop 0 does.
TEST(BlendCompute, RigsThatDoNotGoRoundKeepEveryCoveredRow)
{
    const morvex::RigDescription rig = morvex::defaultRig();
    for (const std::vector<int>& sensors : {std::vector<int>{0}, std::vector<int>{0, 1}}) {
        blendtest::StitchValues values;
        auto cropped = blendtest::layoutFor(rig, sensors, values);
        values.crop = 0;
        auto uncropped = blendtest::layoutFor(rig, sensors, values);
        ASSERT_TRUE(cropped && uncropped) << sensors.size();
        EXPECT_EQ(cropped->geometry().height, uncropped->geometry().height);
        // Equal heights alone would also hold for two layouts that are nearly empty.
        EXPECT_GT(cropped->geometry().height, 100);
        auto blender = blendtest::configuredBlender(rig, sensors);
        ASSERT_TRUE(blender);
        blendtest::LibraryImage holder;
        // The frames are made from the same sensor list as the blender, since compute matches
        // images to sensors by position.
        const cv::Mat out = stitched(*blender, blendtest::developedFrames(rig, sensors, 0), holder);
        const cv::Mat covered = blendtest::coveredMask(*cropped);
        // The cropped layout fits because configuredBlender uses the default values, which have
        // crop 1. The mask leaves out the columns that no sensor sees.
        EXPECT_GT(blendtest::psnr(out, blendtest::scenePanorama(cropped->geometry(), 0, true), covered), 30.0);
        cv::Mat uncovered;
        out.copyTo(uncovered, ~covered);
        EXPECT_EQ(cv::norm(uncovered, cv::NORM_INF), 0.0);
    }
}

} // namespace
