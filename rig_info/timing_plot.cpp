#include "timing_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/printable_text.h"

namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrid(225, 225, 225);
// OpenCV orders the channels blue, green, red, so the first number is the blue part.
const cv::Scalar kInterval(180, 90, 20);  // blue
const cv::Scalar kSpread(40, 140, 40);    // green
const cv::Scalar kMissed(30, 30, 220);    // red
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kLeft = 100;
constexpr int kRight = 40;

struct Panel {
    cv::Rect area;
    double low;
    double high;
    const char* label;
};

std::string number(double value)
{
    // %g drops trailing zeros and keeps six significant digits: 0.5 and 200 print as they are,
    // 1000000 becomes 1e+06.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks
// over range, which must be finite.
double tickStep(double range, int count)
{
    // Written as a negation so that NaN ends here too; log10 below needs a positive number.
    if (!(range > 0))
        return 1;
    // A range of 1100 with 8 ticks gives raw 137.5 and power 100; 100 is too small, so the step is
    // 200. A raw of 7.3 exceeds 5 times 1 and falls through to 10.
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (raw <= factor * power)
            return factor * power;
    return 10 * power;
}

// The point is the bottom left corner of the words, which is why drawAxes adds 5 to y to centre a
// label on its grid line.
void text(cv::Mat& image, const std::string& words, cv::Point at, double scale = 0.5,
          const cv::Scalar& colour = kBlack, int thickness = 1)
{
    cv::putText(image, words, at, kFont, scale, colour, thickness, cv::LINE_AA);
}

// The frame axis: frame numbers from first to last, any two of 64 bits.
// Positions are taken from the distance to the first frame, counted in
// integers, so that frame numbers beyond 2^53 (where a double no longer
// tells neighbours apart) still fall where they belong.
struct FrameAxis {
    int64_t first = 1;
    int64_t last = 1;

    // Frames from the first, as a double: exact up to 2^53 frames apart,
    // and never more than a rounding off beyond.
    double offset(int64_t frame) const
    {
        return frame >= first ? static_cast<double>(static_cast<uint64_t>(frame) - static_cast<uint64_t>(first))
                              : -static_cast<double>(static_cast<uint64_t>(first) - static_cast<uint64_t>(frame));
    }
    double span() const { return last > first ? offset(last) : 1; }
};

int xOf(const cv::Rect& area, const FrameAxis& axis, double offset)
{
    const double clamped = std::min(std::max(offset, 0.0), axis.span());
    return area.x + static_cast<int>(std::lround(clamped / axis.span() * (area.width - 1)));
}

int yOf(const Panel& panel, double value)
{
    const double span = panel.high > panel.low ? panel.high - panel.low : 1;
    // A value outside the range is held at the panel's edge. Image rows count downwards, hence the
    // subtraction below: in the interval panel low lands on row 389 and high on row 110.
    const double clamped = std::min(std::max(value, panel.low), panel.high);
    return panel.area.y + panel.area.height - 1 -
           static_cast<int>(std::lround((clamped - panel.low) / span * (panel.area.height - 1)));
}

// Most ticks on an axis: every loop over ticks counts them, so none runs
// on a value that may stop changing.
constexpr int kMaxTicks = 12;

// The frame numbers of the ticks: multiples of a step of 1, 2 or 5 times a
// power of ten, from the first frame to the last. Integer arithmetic
// throughout, so every tick is an exact frame number.
std::vector<int64_t> frameTicks(const FrameAxis& axis, int count)
{
    std::vector<int64_t> ticks;
    const uint64_t range = static_cast<uint64_t>(axis.last) - static_cast<uint64_t>(axis.first);
    const double wanted = tickStep(static_cast<double>(range), count);
    // The same step in whole frames: at least 1, and 1, 2, 5 or 10 times
    // the power of ten below it (at most 5 x 10^18 for a range below 2^63).
    uint64_t step = 1;
    if (wanted > 1) {
        uint64_t power = 1;
        while (power <= UINT64_MAX / 10 && static_cast<double>(power) * 10 <= wanted)
            power *= 10;
        step = power;
        for (const uint64_t factor : {uint64_t{2}, uint64_t{5}, uint64_t{10}})
            if (static_cast<double>(step) < wanted * (1 - 1e-9) && power <= UINT64_MAX / factor)
                step = power * factor;
    }
    const uint64_t first = static_cast<uint64_t>(axis.first);
    const uint64_t remainder = first % step;
    uint64_t tick = remainder == 0 ? first : first + (step - remainder);
    while (ticks.size() < static_cast<size_t>(kMaxTicks) && tick >= first && tick <= static_cast<uint64_t>(axis.last)) {
        ticks.push_back(static_cast<int64_t>(tick));
        if (tick > UINT64_MAX - step)
            break;
        tick += step;
    }
    return ticks;
}

void drawAxes(cv::Mat& image, const Panel& panel, const FrameAxis& axis)
{
    const double yStep = tickStep(panel.high - panel.low, 5);
    for (int i = 0; i < kMaxTicks; ++i) {
        const double value = i * yStep;
        if (value > panel.high + yStep / 2)
            break;
        const int y = yOf(panel, value);
        cv::line(image, {panel.area.x, y}, {panel.area.x + panel.area.width - 1, y}, kGrid);
        text(image, number(value), {panel.area.x - 60, y + 5}, 0.45);
    }
    // Fewer ticks for long frame numbers, so that their labels stay apart.
    const size_t digits = std::to_string(axis.last).size();
    const int ticks = digits > 12 ? 4 : digits > 8 ? 6 : 8;
    const double labelScale = digits > 12 ? 0.4 : 0.45;
    for (const int64_t frame : frameTicks(axis, ticks)) {
        const int x = xOf(panel.area, axis, axis.offset(frame));
        const std::string label = std::to_string(frame);
        cv::line(image, {x, panel.area.y + panel.area.height}, {x, panel.area.y + panel.area.height + 5}, kBlack);
        const int width = cv::getTextSize(label, kFont, labelScale, 1, nullptr).width;
        // Centred under its tick, and kept inside the picture.
        const int left = std::min(x - width / 2, image.cols - width - 2);
        text(image, label, {left, panel.area.y + panel.area.height + 22}, labelScale);
    }
    cv::rectangle(image, panel.area, kBlack);
    text(image, panel.label, {panel.area.x, panel.area.y - 10}, 0.55);
    text(image, "frame set", {panel.area.x + panel.area.width - 75, panel.area.y + panel.area.height + 42}, 0.5);
}

// Lines between following values; a missing value breaks the line.
void drawSeries(cv::Mat& image, const Panel& panel, const std::vector<int64_t>& frames,
                const std::vector<std::optional<double>>& values, const FrameAxis& axis, const cv::Scalar& colour)
{
    std::optional<cv::Point> previous;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!values[i]) {
            previous.reset();
            continue;
        }
        const cv::Point point(xOf(panel.area, axis, axis.offset(frames[i])), yOf(panel, *values[i]));
        if (previous)
            cv::line(image, *previous, point, colour, 1, cv::LINE_AA);
        else
            cv::circle(image, point, 1, colour, cv::FILLED);
        previous = point;
    }
}

double highestOf(const std::vector<std::optional<double>>& values)
{
    double high = 0;
    for (const std::optional<double>& value : values)
        if (value)
            high = std::max(high, *value);
    // A tenth of headroom keeps the peak off the border: 40 gives 44. If no value lies above zero,
    // 1 keeps the range from being empty.
    return high > 0 ? high * 1.1 : 1;
}

void drawMissed(cv::Mat& image, const Panel& panel, const RecordingTiming& timing, const FrameAxis& axis)
{
    for (const MissedGap& gap : timing.gaps) {
        // Between the frame set the gap lies before and the one before it.
        const int x = xOf(panel.area, axis, axis.offset(gap.beforeFrame) - 0.5);
        cv::line(image, {x, panel.area.y + 1}, {x, panel.area.y + panel.area.height - 2}, kMissed, 1);
        text(image, std::to_string(gap.missed), {x + 3, panel.area.y + 16}, 0.45, kMissed);
    }
}

void drawTiming(cv::Mat& image, const RecordingTiming& timing, int sensors)
{
    FrameAxis axis;
    if (!timing.frames.empty()) {
        axis.first = timing.frames.front();
        axis.last = timing.frames.back();
    }
    const int width = kPlotWidth - kLeft - kRight;
    const Panel intervals{{kLeft, 110, width, 280}, 0, highestOf(timing.intervalMs),
                          "interval between frame sets (ms)"};
    const Panel spreads{{kLeft, 470, width, 170}, 0, highestOf(timing.spreadUs),
                        "spread of the sensors' time stamps within a frame set (us)"};
    drawAxes(image, intervals, axis);
    drawSeries(image, intervals, timing.frames, timing.intervalMs, axis, kInterval);
    drawMissed(image, intervals, timing, axis);
    drawAxes(image, spreads, axis);
    drawSeries(image, spreads, timing.frames, timing.spreadUs, axis, kSpread);
    if (!timing.spread)
        text(image, noSpreadText(sensors), {kLeft + 20, 470 + 90}, 0.6);
    else if (timing.spread->maxUs == 0)
        text(image, "0 us in every frame set: the sensors' time stamps agree", {kLeft + 20, 470 + 90}, 0.6, kSpread);

    std::string legend = timing.missed ? "red: missed frame sets, marked before the frame set they lie before (" +
                                             std::to_string(*timing.missed) + " in all)"
                                       : "missed frame sets: unknown (the recorded index tells nothing)";
    text(image, legend, {kLeft, 80}, 0.5, timing.missed ? kMissed : kBlack);
}

// The directory as given, or the working directory's path for ".", which
// would name nothing on the picture.
std::string titleOf(const std::string& directory)
{
    if (directory != "." && directory != "./")
        return directory;
    // The overload with an error code does not throw; if the working directory cannot be read, the
    // title keeps the name as given.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? directory : here.string();
}

} // namespace

cv::Mat drawTimingPlot(const RecordingFacts& facts)
{
    cv::Mat image(kPlotHeight, kPlotWidth, CV_8UC3, kWhite);
    text(image, "rig_info: " + printable(titleOf(facts.directory)), {kLeft, 40}, 0.8, kBlack, 2);
    if (facts.timing) {
        drawTiming(image, *facts.timing, facts.sensors);
    } else {
        text(image, "No usable time stamps (timestamps.csv): times and missed frame sets are unknown", {kLeft, 200}, 0.7);
    }
    return image;
}
