// One frame set of the default rig stitched four ways:
//   Blender            this library's blender, through its module interface
//   OpenCvPipeline     (a) undistort, cylindrical warp and feather blending per frame
//   OpenCvReadyMaps    (b) the same with warp maps built once: remap + feather blending
//   RemapFloor         (c) one remap per sensor region with ready fixed-point
//                      maps plus accumulation with ready weights, in plain OpenCV
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include "blender/blender.h"
#include "blender/blender_layout.h"
#include "imaging/image_records.h"
#include "imaging/processing.h"
#include "kyvra.h"
#include "runtime/ownership.h"
#include "sim/builtin_rigs.h"
#include "sim/rig_renderer.h"

namespace {

// The four benchmarks stitch the same five RGB images, which they share through frameSet(), so
// their times can be compared. Each one does its setup before its timed loop and leaves inside
// only what it pays per frame set. The two feather variants differ in when warp maps are built and
// meet again in featherBlend(). RemapFloor takes its maps and weights from a BlendLayout built
// with the radius, width and crop that Blender also sets. Five sensors are assumed throughout, so
// the rig has to supply at least that many.
constexpr int kPanoramaWidth = 1000;
constexpr double kPi = 3.14159265358979323846;

struct FrameSet {
    morvex::RigDescription rig = morvex::defaultRig();
    // Indexed by sensor, in the order of rig.sensors.
    std::vector<cv::Mat> images; // R, G, B

    FrameSet()
    {
        const morvex::RigRenderer renderer(rig);
        for (int s = 0; s < renderer.sensorCount(); ++s) {
            // Both Mats are new for each sensor: push_back copies only the header, so an rgb kept
            // across turns could leave several entries sharing one pixel buffer.
            cv::Mat raw(rig.height, rig.width, CV_8UC1), rgb;
            renderer.renderRaw(s, 7, raw);
            morvex::debayerToRgb(raw, rgb);
            images.push_back(rgb);
        }
    }

    // cv::Mat takes a non-const pointer, hence the cast; the clone gives callers their own
    // storage, so nothing writes through to the const rig.
    cv::Mat K(int s) const { return cv::Mat(3, 3, CV_64F, const_cast<double*>(rig.sensors[s].K.data())).clone(); }
    cv::Mat D(int s) const { return cv::Mat(1, 5, CV_64F, const_cast<double*>(rig.sensors[s].D.data())).clone(); }
    // The stitching module's R turns camera rays into the panorama's frame.
    cv::Mat cameraToWorld(int s) const
    {
        // The transpose of a rotation is its inverse. Turning the expression into a Mat writes new
        // storage, so no clone is needed here.
        return cv::Mat(3, 3, CV_64F, const_cast<double*>(rig.sensors[s].R.data())).t();
    }
};

const FrameSet& frameSet()
{
    // Rendered once, on the first call. Every benchmark calls this before its loop, which keeps
    // the rendering out of the measured time.
    static const FrameSet frames;
    return frames;
}

cv::Mat asFloat(const cv::Mat& m)
{
    // The warpers accept K and R only as CV_32F, while the rig holds doubles.
    cv::Mat f;
    m.convertTo(f, CV_32F);
    return f;
}

// Pixels per radian that give the panorama kPanoramaWidth columns.
float warpScale()
{
    // 1000 / (2 * pi) is about 159.15, so a full turn of 2 * pi radians spans 1000 columns.
    return static_cast<float>(kPanoramaWidth / (2.0 * kPi));
}

void Blender(benchmark::State& state)
{
    const FrameSet& f = frameSet();
    std::unique_ptr<morvex::Module> blender = morvex::makeCylindricalBlender();
    blender->setValuei(KYVRA_STITCHING_RADIUS, f.rig.stitchingRadius);
    blender->setValuei(KYVRA_STITCHING_ROTATION, 0);
    blender->setValuei(KYVRA_STITCHING_SCALEWIDTH, kPanoramaWidth);
    blender->setValuei(KYVRA_STITCHING_CROP, 1);
    std::vector<int> widths(5, f.rig.width), heights(5, f.rig.height);
    // A copy, because configure() wants non-const pointers and the rig is shared. The pointers
    // collected below point into its elements, so it must not be resized, and the loop has to go
    // by reference.
    std::vector<morvex::SensorCalibration> cal = f.rig.sensors;
    std::vector<double*> D, K, R, T;
    for (auto& c : cal) {
        D.push_back(c.D.data());
        K.push_back(c.K.data());
        R.push_back(c.R.data());
        T.push_back(c.T.data());
    }
    if (blender->configure(5, widths.data(), heights.data(), D.data(), K.data(), R.data(), T.data()) != 0) {
        state.SkipWithError("configure failed");
        return;
    }
    // Sized in advance: growing it later would invalidate the addresses kept in pointers.
    std::vector<_KyvraImage> records(5);
    std::vector<_KyvraImage*> pointers;
    for (int s = 0; s < 5; ++s) {
        _KyvraImage& r = records[s];
        std::memset(&r, 0, sizeof r);
        r.label = "";
        r.reserved_a = 1;
        r.backend = KYVRA_BACKEND_MEMORY;
        r.format = KYVRA_FORMAT_RGB24;
        r.width = f.images[s].cols;
        r.height = f.images[s].rows;
        r.step = static_cast<int32_t>(f.images[s].step[0]);
        // The record borrows the pixels of the shared frame set, so that must outlive the loop;
        // step is the row length in bytes.
        r.data = f.images[s].data;
        pointers.push_back(&r);
    }
    for (auto _ : state) {
        _KyvraImage* out = nullptr;
        if (blender->compute(pointers.data(), &out) != 0) {
            state.SkipWithError("compute failed");
            return;
        }
        benchmark::DoNotOptimize(out->data);
        // Each compute() yields an output image, given back inside the loop, so this cost is part
        // of the measured time.
        morvex::takeBack(out, {morvex::Owned::Image}, "kyvraFreeImage");
    }
}

// Warped images and masks into the feather blender, as its examples do.
cv::Mat featherBlend(const std::vector<cv::Mat>& warped, const std::vector<cv::Mat>& masks,
                     const std::vector<cv::Point>& corners)
{
    std::vector<cv::Size> sizes;
    for (const cv::Mat& w : warped)
        sizes.push_back(w.size());
    cv::detail::FeatherBlender blender;
    // The panorama is the bounding box of all warped images, and corners count from its top left.
    // Images 300 wide at x = -500 and x = -250 give a box from -500 to 50, 550 wide, with the
    // second starting at column 250.
    blender.prepare(cv::detail::resultRoi(corners, sizes));
    cv::Mat s16;
    for (size_t i = 0; i < warped.size(); ++i) {
        // FeatherBlender::feed() requires 16-bit signed three-channel input. It accumulates at
        // once, so s16 can be reused for the next image.
        warped[i].convertTo(s16, CV_16S);
        blender.feed(s16, masks[i], corners[i]);
    }
    cv::Mat result, resultMask, out;
    blender.blend(result, resultMask);
    result.convertTo(out, CV_8U);
    return out;
}

void OpenCvPipeline(benchmark::State& state)
{
    const FrameSet& f = frameSet();
    cv::detail::CylindricalWarper warper(warpScale());
    std::vector<cv::Mat> Ks, Ds, Rs;
    for (int s = 0; s < 5; ++s) {
        Ks.push_back(f.K(s));
        Ds.push_back(f.D(s));
        Rs.push_back(asFloat(f.cameraToWorld(s)));
    }
    const cv::Mat fullMask(f.rig.height, f.rig.width, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Mat> warped(5), masks(5);
    std::vector<cv::Point> corners(5);
    cv::Mat undistorted;
    for (auto _ : state) {
        for (int s = 0; s < 5; ++s) {
            // undistort() works out its maps anew on every call, a cost that OpenCvReadyMaps moves
            // ahead of its loop.
            cv::undistort(f.images[s], undistorted, Ks[s], Ds[s]);
            const cv::Mat K32 = asFloat(Ks[s]);
            corners[s] = warper.warp(undistorted, K32, Rs[s], cv::INTER_LINEAR, cv::BORDER_CONSTANT, warped[s]);
            // Nearest-neighbour sampling keeps the mask at 0 or 255; interpolation would make
            // in-between values along the edge.
            warper.warp(fullMask, K32, Rs[s], cv::INTER_NEAREST, cv::BORDER_CONSTANT, masks[s]);
        }
        cv::Mat out = featherBlend(warped, masks, corners);
        benchmark::DoNotOptimize(out.data);
    }
}

void OpenCvReadyMaps(benchmark::State& state)
{
    const FrameSet& f = frameSet();
    cv::detail::CylindricalWarper warper(warpScale());
    const cv::Size size(f.rig.width, f.rig.height);
    const cv::Mat fullMask(size, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Mat> map1(5), map2(5), masks(5), warped(5);
    std::vector<cv::Point> corners(5);
    for (int s = 0; s < 5; ++s) {
        // Panorama pixel -> undistorted pixel (warper) -> sensor pixel
        // (undistortion map), composed once.
        cv::Mat xmap, ymap, ux, uy, cx, cy;
        const cv::Mat K32 = asFloat(f.K(s)), R32 = asFloat(f.cameraToWorld(s));
        const cv::Rect roi = warper.buildMaps(size, K32, R32, xmap, ymap);
        // K is also passed as the new camera matrix, so these maps are indexed by the same
        // undistorted pixels that xmap and ymap refer to.
        cv::initUndistortRectifyMap(f.K(s), f.D(s), cv::Mat(), f.K(s), size, CV_32FC1, ux, uy);
        // Looks up the undistortion map at the warper's coordinates. If a panorama pixel falls on
        // undistorted (100.5, 50) and ux holds 98 and 99 at columns 100 and 101, cx becomes 98.5.
        // Pixels beyond the map get -1, outside the sensor image, and so come out black.
        cv::remap(ux, cx, xmap, ymap, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(-1));
        cv::remap(uy, cy, xmap, ymap, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(-1));
        // Fixed-point form: whole coordinates in map1, an index of the interpolation fraction in
        // map2, which remap() handles faster than float maps.
        cv::convertMaps(cx, cy, map1[s], map2[s], CV_16SC2);
        corners[s] = roi.tl();
        warper.warp(fullMask, K32, R32, cv::INTER_NEAREST, cv::BORDER_CONSTANT, masks[s]);
    }
    for (auto _ : state) {
        for (int s = 0; s < 5; ++s)
            cv::remap(f.images[s], warped[s], map1[s], map2[s], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::Mat out = featherBlend(warped, masks, corners);
        benchmark::DoNotOptimize(out.data);
    }
}

void RemapFloor(benchmark::State& state)
{
    const FrameSet& f = frameSet();
    std::vector<int> widths(5, f.rig.width), heights(5, f.rig.height);
    morvex::BlendParameters p;
    p.radius = f.rig.stitchingRadius;
    p.scaleWidth = kPanoramaWidth;
    p.crop = 1;
    std::vector<morvex::SensorSetup> setups;
    for (const auto& c : f.rig.sensors) {
        morvex::SensorSetup s;
        s.width = f.rig.width;
        s.height = f.rig.height;
        s.D = c.D;
        s.K = c.K;
        s.R = c.R;
        s.T = c.T;
        setups.push_back(s);
    }
    std::unique_ptr<morvex::BlendLayout> layout;
    if (morvex::BlendLayout::build(setups, p, layout) != 0) {
        state.SkipWithError("layout failed");
        return;
    }
    struct Region {
        int sensor;
        cv::Rect area;
        cv::Mat map1, map2, weights; // weights CV_16UC3
        cv::Mat warped, product;
    };
    std::vector<Region> regions;
    for (const morvex::BlendPiece& piece : layout->pieces()) {
        Region r{piece.sensor, piece.area, piece.map1, piece.map2, {}, {}, {}};
        // multiply() needs equal channel counts, so the single weight plane is repeated for R, G
        // and B.
        cv::merge(std::vector<cv::Mat>{piece.weights, piece.weights, piece.weights}, r.weights);
        regions.push_back(r);
    }
    const morvex::PanoramaGeometry& g = layout->geometry();
    cv::Mat sum(g.height, g.width, CV_16UC3), out(g.height, g.width, CV_8UC3);
    for (auto _ : state) {
        sum.setTo(0);
        // By reference, so that warped and product keep their buffers from one frame set to the
        // next.
        for (Region& r : regions) {
            cv::remap(f.images[r.sensor], r.warped, r.map1, r.map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            // Weights count in 1/256. Where two regions with weight 128 see 100 and 200, the sum
            // is 12800 + 25600 = 38400, and the final scaling gives 150. With weights adding up to
            // 256 the largest sum is 255 * 256 = 65280, which still fits 16 bits.
            cv::multiply(r.warped, r.weights, r.product, 1.0, CV_16U);
            // A header onto part of sum; size and type already match, so add() writes straight
            // into the panorama.
            cv::Mat target = sum(r.area);
            cv::add(target, r.product, target);
        }
        sum.convertTo(out, CV_8U, 1.0 / 256.0);
        benchmark::DoNotOptimize(out.data);
    }
}

// OpenCV may spread work over several threads, so CPU time is taken for the whole process and the
// iteration count follows wall time.
BENCHMARK(Blender)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(OpenCvPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(OpenCvReadyMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(RemapFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
