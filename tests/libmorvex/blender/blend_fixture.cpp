/*
 * Builds the inputs of the blender tests and measures what comes out. Simulated frames go through
 * stitch, which wraps them in records for compute and takes ownership of the result. The same rig,
 * sensors and StitchValues also yield a layout, whose geometry lets scenePanorama draw the scene
 * on the grid the blender should have used. psnr and measureSeams then compare the two, with masks
 * and counts taken from the layout's weights. Blender and layout must be given equal values, or
 * the two grids no longer match. The one state kept between calls is the cache of renderers.
 */
#include "blend_fixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blender/blender.h"
#include "blender/blender_setup.h"
#include "imaging/image_records.h"
#include "imaging/processing.h"
#include "runtime/ownership.h"
#include "sim/rig_renderer.h"
#include "sim/scene.h"
#include "sim/sensor_response.h"

namespace blendtest {

namespace {

// Rendering a sensor's still scene is the slow part of a simulated rig, so
// each test executable renders each rig once.
const morvex::RigRenderer& rendererOf(const morvex::RigDescription& rig)
{
    static std::map<std::string, std::unique_ptr<morvex::RigRenderer>> renderers;
    // The key is the model and the colour flag alone, so a rig altered in size or calibration
    // under the same model would get the renderer of the first one. operator[] adds an empty slot
    // for a new key.
    std::unique_ptr<morvex::RigRenderer>& slot = renderers[rig.model + (rig.color ? " colour" : " mono")];
    if (!slot)
        slot = std::make_unique<morvex::RigRenderer>(rig);
    return *slot;
}

} // namespace

std::vector<cv::Mat> developedFrames(const morvex::RigDescription& rig, const std::vector<int>& sensors, int frame,
                                     const morvex::SensorPhotometry& photometry)
{
    // The ideal rendering through the sensors' response is what a renderer
    // with that photometry makes, without rendering the scene again.
    const morvex::RigRenderer& renderer = rendererOf(rig);
    std::vector<cv::Mat> out;
    for (int s : sensors) {
        // A new matrix for each sensor: on mono rigs the vector shares its pixels, so one matrix
        // reused across the loop would leave every entry showing the last sensor.
        cv::Mat raw(rig.height, rig.width, CV_8UC1);
        renderer.renderRaw(s, frame, raw);
        // The response changes the raw values in place, so it has to come before debayering mixes
        // neighbouring pixels.
        morvex::SensorResponse(photometry, s, rig.width, rig.height).apply(frame, raw);
        if (rig.color == 0) {
            out.push_back(raw);
            continue;
        }
        cv::Mat rgb;
        morvex::debayerToRgb(raw, rgb);
        out.push_back(rgb);
    }
    return out;
}

_KyvraImage recordOver(const cv::Mat& m)
{
    _KyvraImage r;
    std::memset(&r, 0, sizeof r);
    r.label = "";
    r.reserved_a = 1;
    r.backend = KYVRA_BACKEND_MEMORY;
    // Whatever does not have three channels is labelled grey, so callers pass 8-bit matrices of
    // one or three channels.
    r.format = m.channels() == 3 ? KYVRA_FORMAT_RGB24 : KYVRA_FORMAT_GRAY8;
    r.width = m.cols;
    r.height = m.rows;
    // The step comes from the matrix, not from the width: a 4 pixel wide cut-out of a colour frame
    // keeps the long rows of that frame instead of 12 bytes.
    r.step = static_cast<int32_t>(m.step[0]);
    r.data = m.data;
    return r;
}

void RecordRelease::operator()(_KyvraImage* record) const
{
    // unique_ptr does not call its deleter for null, so a stitch that produced nothing releases
    // nothing.
    morvex::takeBack(record, {morvex::Owned::Image}, "kyvraFreeImage");
}

namespace {

// The pointer tables refer to the elements of copies. Moving the struct keeps them valid, since a
// moved vector keeps its storage; a copy would still point into the original.
struct CalibrationArrays {
    std::vector<int> widths, heights;
    std::vector<double*> D, K, R, T;
    std::vector<morvex::SensorCalibration> copies;
};

CalibrationArrays arraysOf(const morvex::RigDescription& rig, const std::vector<int>& sensors)
{
    CalibrationArrays a;
    for (int s : sensors)
        a.copies.push_back(rig.sensors[static_cast<size_t>(s)]);
    // Pointers are taken in a second loop, once copies has its final size; a push_back that
    // reallocates would leave earlier ones dangling.
    for (morvex::SensorCalibration& c : a.copies) {
        a.widths.push_back(rig.width);
        a.heights.push_back(rig.height);
        a.D.push_back(c.D.data());
        a.K.push_back(c.K.data());
        a.R.push_back(c.R.data());
        a.T.push_back(c.T.data());
    }
    return a;
}

} // namespace

std::unique_ptr<morvex::Module> configuredBlender(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                                  const StitchValues& values)
{
    std::unique_ptr<morvex::Module> blender = morvex::makeCylindricalBlender();
    // The null check comes first and || stops at the first failure, so no value is set on a
    // missing blender.
    if (!blender || blender->setValuei(KYVRA_STITCHING_RADIUS, values.radius) != 0 ||
        blender->setValuei(KYVRA_STITCHING_ROTATION, values.rotation) != 0 ||
        blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, values.scaleWidth) != 0 ||
        blender->setValuei(KYVRA_STITCHING_CROP, values.crop) != 0)
        return nullptr;
    CalibrationArrays a = arraysOf(rig, sensors);
    if (blender->configure(static_cast<int>(sensors.size()), a.widths.data(), a.heights.data(), a.D.data(),
                           a.K.data(), a.R.data(), a.T.data()) != 0)
        return nullptr;
    return blender;
}

std::unique_ptr<morvex::BlendLayout> layoutFor(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                               const StitchValues& values)
{
    return layoutForSize(rig, sensors, values, cv::Size(rig.width, rig.height));
}

std::unique_ptr<morvex::BlendLayout> layoutForSize(const morvex::RigDescription& rig, const std::vector<int>& sensors,
                                                   const StitchValues& values, cv::Size inputSize)
{
    morvex::BlendParameters p;
    p.radius = values.radius;
    p.rotation = values.rotation;
    p.scaleWidth = values.scaleWidth;
    p.crop = values.crop;
    CalibrationArrays a = arraysOf(rig, sensors);
    std::vector<morvex::SensorSetup> setups;
    std::unique_ptr<morvex::BlendLayout> layout;
    if (morvex::readSensorSetups(static_cast<int>(sensors.size()), a.widths.data(), a.heights.data(), a.D.data(),
                                 a.K.data(), a.R.data(), a.T.data(), setups) != 0)
        return nullptr;
    // The calibration belongs to the rig's own image size, so it is read at that size and scaled
    // before the layout is built from it.
    for (morvex::SensorSetup& setup : setups)
        setup = setup.resized(inputSize.width, inputSize.height);
    if (morvex::BlendLayout::build(setups, p, layout) != 0)
        return nullptr;
    return layout;
}

LibraryImage stitch(morvex::Module& blender, const std::vector<cv::Mat>& images, int* status)
{
    std::vector<_KyvraImage> records;
    for (const cv::Mat& m : images)
        records.push_back(recordOver(m));
    std::vector<_KyvraImage*> pointers;
    // As in arraysOf, addresses are taken only after the vector has stopped growing.
    for (_KyvraImage& r : records)
        pointers.push_back(&r);
    // Starts as null so that a compute that fails without writing it gives an empty LibraryImage.
    _KyvraImage* out = nullptr;
    *status = blender.compute(pointers.data(), &out);
    return LibraryImage(out);
}

cv::Mat viewOf(const _KyvraImage& record)
{
    return morvex::viewOfRecord(record);
}

cv::Mat scenePanorama(const morvex::PanoramaGeometry& g, int frame, bool colour)
{
    cv::Mat out(g.height, g.width, colour ? CV_8UC3 : CV_8UC1);
    for (int r = 0; r < g.height; ++r) {
        for (int x = 0; x < g.width; ++x) {
            const morvex::Rgb c = morvex::sceneAt(g.thetaOfColumn(x), g.vOfRow(r), frame);
            if (colour)
                out.at<cv::Vec3b>(r, x) = cv::Vec3b(cv::saturate_cast<uchar>(c.r), cv::saturate_cast<uchar>(c.g),
                                                    cv::saturate_cast<uchar>(c.b));
            else
                out.at<uchar>(r, x) = cv::saturate_cast<uchar>(morvex::luminance(c));
        }
    }
    return out;
}

cv::Mat contributorCount(const morvex::BlendLayout& layout)
{
    const morvex::PanoramaGeometry& g = layout.geometry();
    cv::Mat count = cv::Mat::zeros(g.height, g.width, CV_8UC1);
    for (const morvex::BlendPiece& piece : layout.pieces()) {
        // The comparison gives 255 or 0 per pixel, which serves as the mask of the addition.
        // target is a view into count, so a pixel weighted by two pieces ends at 2.
        cv::Mat used = piece.weights > 0;
        cv::Mat target = count(piece.area);
        cv::add(target, 1, target, used);
    }
    return count;
}

cv::Mat coveredMask(const morvex::BlendLayout& layout)
{
    return contributorCount(layout) > 0;
}

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // Squaring in 8 bits would saturate: a difference of 20 would give 255 instead of 400.
    diff.convertTo(diff, CV_64F);
    diff = diff.mul(diff);
    cv::Mat masked = cv::Mat::zeros(diff.size(), diff.type());
    diff.copyTo(masked, mask);
    const cv::Scalar s = cv::sum(masked);
    const double total = s[0] + s[1] + s[2] + s[3];
    const double count = static_cast<double>(cv::countNonZero(mask)) * a.channels();
    const double mse = total / count;
    // A mean squared error of 65.025 gives 30 dB. The floor keeps identical images finite, at
    // about 168 dB. An empty mask gives 0 / 0, a NaN that fails a test's greater-than check.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

SeamReport measureSeams(const cv::Mat& stitched8, const cv::Mat& reference8, const cv::Mat& count)
{
    cv::Mat stitched, reference, error, signedError;
    stitched8.convertTo(stitched, CV_32F);
    reference8.convertTo(reference, CV_32F);
    cv::cvtColor(cv::abs(stitched - reference), error, cv::COLOR_RGB2GRAY);
    // The sign is kept for the steps: errors of +2 and -3 side by side are a jump of 5, while
    // their absolute values differ by 1. A constant offset makes no step.
    cv::cvtColor(stitched - reference, signedError, cv::COLOR_RGB2GRAY);
    SeamReport report;
    for (int r = 0; r < count.rows; ++r) {
        for (int x = 0; x + 1 < count.cols; ++x) {
            const int here = count.at<uchar>(r, x), right = count.at<uchar>(r, x + 1);
            // A change of count wins: 1 beside 2 is border, 2 beside 2 overlap, 1 beside 1 single.
            // Two uncovered neighbours also count as single. The last column has no right-hand
            // neighbour and is left out.
            ErrorStatistics& area = here != right ? report.border : here >= 2 ? report.overlap : report.single;
            area.meanError += error.at<float>(r, x);
            area.meanStep += std::fabs(signedError.at<float>(r, x + 1) - signedError.at<float>(r, x));
            ++area.pixels;
        }
    }
    for (ErrorStatistics* s : {&report.single, &report.overlap, &report.border}) {
        // The sums become means here; an area without pixels divides by 1 and stays 0.
        s->meanError /= std::max(1, s->pixels);
        s->meanStep /= std::max(1, s->pixels);
    }
    return report;
}

} // namespace blendtest
