/*
 * Turns a rig's calibration into raw images. On a sensor's first use prepared() has renderStill()
 * follow the ray of each pixel to the cylinder and keep its direction and level, and tilesOf()
 * bound those directions block by block. renderRaw() then copies the still image, blends the
 * moving object into the tiles it can reach and applies the sensor response last. prepared() is
 * const yet fills sensors_ without a lock, so a sensor's first use must not overlap another use of
 * it.
 */
#include "sim/rig_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core/utility.hpp>

#include "geometry/angles.h"
#include "geometry/cylinder.h"
#include "geometry/lens_model.h"
#include "sim/scene.h"

namespace morvex {

namespace {

constexpr int kTileSize = 16;
// A rig that reports no usable radius still gets a scene far away.
constexpr double kFallbackRadius = 1e6;

double stillRadius(const RigDescription& rig)
{
    return rig.stitchingRadius > 0 ? rig.stitchingRadius : kFallbackRadius;
}

uint8_t toByte(float x)
{
    // Clamped before rounding, so the cast stays in range; halves go up, 127.5 to 128.
    return static_cast<uint8_t>(std::lround(std::min(255.f, std::max(0.f, x))));
}

} // namespace

MosaicChannel mosaicChannelAt(int row, int column)
{
    if ((row & 1) == 0)
        return (column & 1) == 0 ? MosaicChannel::Red : MosaicChannel::Green;
    return (column & 1) == 0 ? MosaicChannel::Green : MosaicChannel::Blue;
}

float RigRenderer::levelOf(const Rgb& c, int row, int column) const
{
    if (!color_)
        return luminance(c);
    switch (mosaicChannelAt(row, column)) {
    case MosaicChannel::Red:
        return c.r;
    case MosaicChannel::Green:
        return c.g;
    default:
        return c.b;
    }
}

RigRenderer::RigRenderer(const RigDescription& rig, const SensorPhotometry& photometry)
    : rig_(rig), photometry_(photometry), color_(rig.color != 0), width_(std::max(0, rig.width)), height_(std::max(0, rig.height)),
      sensors_(rig.sensors.size())
{
}

const RigRenderer::Sensor& RigRenderer::prepared(int sensorIndex) const
{
    // at() throws for an index outside the rig, which also covers the unchecked access to
    // rig_.sensors below: both lists have the same length.
    std::unique_ptr<Sensor>& slot = sensors_.at(static_cast<size_t>(sensorIndex));
    if (!slot) {
        // Built aside and moved into the slot at the end: if a step throws, the slot stays null
        // and the next call starts over.
        auto sensor = std::make_unique<Sensor>();
        const SensorCalibration& cal = rig_.sensors[static_cast<size_t>(sensorIndex)];
        double calibration[5 + 9 + 9 + 3];
        std::copy(cal.D.begin(), cal.D.end(), calibration);
        std::copy(cal.K.begin(), cal.K.end(), calibration + 5);
        std::copy(cal.R.begin(), cal.R.end(), calibration + 14);
        std::copy(cal.T.begin(), cal.T.end(), calibration + 23);
        // The key has to hold everything renderStill() depends on: size, colour, radius and the 26
        // calibration values (D from 0, K from 5, R from 14, T from 23). Photometry stays out
        // because the response is applied later, so sensors that differ only in gain or noise can
        // share a still.
        const std::string key = stillKey(width_, height_, color_, stillRadius(rig_), calibration, 26);
        sensor->scene = cachedStill(key, width_, height_, [&] { return renderStill(sensorIndex); });
        sensor->tiles = tilesOf(*sensor->scene, width_, height_);
        sensor->response = std::make_unique<SensorResponse>(photometry_, sensorIndex, width_, height_);
        slot = std::move(sensor);
    }
    return *slot;
}

void RigRenderer::renderStills() const
{
    for (int sensor = 0; sensor < sensorCount(); ++sensor)
        prepared(sensor);
}

StillPixels RigRenderer::renderStill(int sensorIndex) const
{
    const double radius = stillRadius(rig_);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SensorCalibration& cal = rig_.sensors[static_cast<size_t>(sensorIndex)];
    const Camera camera(cal.D, cal.K, cal.R, cal.T);
    StillPixels sensor;
    sensor.still.create(height_, width_, CV_8UC1);
    sensor.direction.create(height_, width_, CV_32FC2);
    sensor.valid.create(height_, width_, CV_8UC1);
    sensor.level.create(height_, width_, CV_32FC1);
    // Rows are independent; this is the one costly step of a simulated device.
    cv::parallel_for_(cv::Range(0, height_), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* dir = sensor.direction.ptr<cv::Vec2f>(y);
            auto* still = sensor.still.ptr<uint8_t>(y);
            auto* valid = sensor.valid.ptr<uint8_t>(y);
            auto* level = sensor.level.ptr<float>(y);
            for (int x = 0; x < width_; ++x) {
                std::array<double, 3> origin, direction;
                double theta = 0, v = 0;
                if (!camera.backProject({static_cast<double>(x), static_cast<double>(y)}, origin, direction) ||
                    !intersectCylinder(origin, direction, radius, theta, v)) {
                    // NaN marks a pixel without a direction; tilesOf() and renderRaw() test theta
                    // for it.
                    dir[x] = cv::Vec2f(nan, nan);
                    still[x] = 0;
                    valid[x] = 0;
                    level[x] = 0.f;
                    continue;
                }
                dir[x] = cv::Vec2f(static_cast<float>(theta), static_cast<float>(v));
                valid[x] = 255;
                level[x] = levelOf(staticScene(theta, v), y, x);
                still[x] = toByte(level[x]);
            }
        }
    });
    return sensor;
}

std::vector<RigRenderer::Tile> RigRenderer::tilesOf(const StillPixels& sensor, int width, int height)
{
    // Tiles with the extent of their directions, so a frame set only
    // re-renders where the moving object can be.
    std::vector<Tile> tiles;
    for (int ty = 0; ty < height; ty += kTileSize) {
        for (int tx = 0; tx < width; tx += kTileSize) {
            Tile tile;
            tile.area = cv::Rect(tx, ty, std::min(kTileSize, width - tx), std::min(kTileSize, height - ty));
            double tMin = 1e9, tMax = -1e9, vMin = 1e9, vMax = -1e9;
            double tMinShifted = 1e9, tMaxShifted = -1e9; // theta in [0, 2 pi)
            tile.anyValid = false;
            for (int y = tile.area.y; y < tile.area.y + tile.area.height; ++y) {
                const auto* dir = sensor.direction.ptr<cv::Vec2f>(y);
                for (int x = tile.area.x; x < tile.area.x + tile.area.width; ++x) {
                    const double t = dir[x][0];
                    const double v = dir[x][1];
                    if (std::isnan(t))
                        continue;
                    tile.anyValid = true;
                    const double shifted = t < 0 ? t + 2.0 * kPi : t;
                    tMin = std::min(tMin, t);
                    tMax = std::max(tMax, t);
                    tMinShifted = std::min(tMinShifted, shifted);
                    tMaxShifted = std::max(tMaxShifted, shifted);
                    vMin = std::min(vMin, v);
                    vMax = std::max(vMax, v);
                }
            }
            // The limits still hold their inverted starting values here, and the object has no
            // pixel to cover, so the tile is dropped.
            if (!tile.anyValid)
                continue;
            // A tile across the seam looks almost a full turn wide in [-pi, pi). Thetas 3.1 and
            // -3.1 span 6.2, but shifted they are 3.1 and 3.183 and span 0.083, so the narrower
            // range is taken. Its centre may lie beyond pi, which is why it is wrapped.
            if (tMaxShifted - tMinShifted < tMax - tMin) {
                tMin = tMinShifted;
                tMax = tMaxShifted;
            }
            tile.thetaCentre = wrapAngle(0.5 * (tMin + tMax));
            tile.thetaHalfSpan = 0.5 * (tMax - tMin);
            tile.vMin = vMin;
            tile.vMax = vMax;
            tiles.push_back(tile);
        }
    }
    return tiles;
}

void RigRenderer::renderRaw(int sensorIndex, int64_t frameIndex, cv::Mat& out) const
{
    const Sensor& sensor = prepared(sensorIndex);
    const StillPixels& scene = *sensor.scene;
    scene.still.copyTo(out);
    const MovingObject object = movingObjectAt(frameIndex);
    const Rgb objectColour = movingObjectColour();
    for (const Tile& tile : sensor.tiles) {
        // The difference is wrapped so that an object and a tile on either side of the seam count
        // as close. With a half span of 0.02 and an object radius of 0.09, tiles more than 0.11
        // away are skipped. A tile that passes may still be missed by the disc;
        // movingObjectCover() decides per pixel.
        if (std::fabs(wrapAngle(object.theta - tile.thetaCentre)) > tile.thetaHalfSpan + object.radius)
            continue;
        if (object.v + object.radius < tile.vMin || object.v - object.radius > tile.vMax)
            continue;
        for (int y = tile.area.y; y < tile.area.y + tile.area.height; ++y) {
            const auto* dir = scene.direction.ptr<cv::Vec2f>(y);
            const float* level = scene.level.ptr<float>(y);
            auto* row = out.ptr<uint8_t>(y);
            for (int x = tile.area.x; x < tile.area.x + tile.area.width; ++x) {
                const double theta = dir[x][0];
                // A tile kept for its valid pixels may also hold invalid ones; the object is not
                // drawn there.
                if (std::isnan(theta))
                    continue;
                const double cover = movingObjectCover(object, theta, dir[x][1]);
                if (cover > 0.0) {
                    // The blend of sceneAt(), over the still value kept.
                    const float c = static_cast<float>(cover);
                    // Blending starts from the unrounded level, so rounding happens once: level
                    // 100, object level 250 and cover 0.5 give 175.
                    row[x] = toByte(level[x] + c * (levelOf(objectColour, y, x) - level[x]));
                }
            }
        }
    }
    // Works in place on the finished image, so it has to follow the blending; the object then gets
    // the same gain and noise as the scene.
    sensor.response->apply(frameIndex, out);
}

} // namespace morvex
