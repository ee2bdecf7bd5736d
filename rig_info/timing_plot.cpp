#include "timing_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgproc.hpp>

#include "printable_text.h"

namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrid(225, 225, 225);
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
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks.
double tickStep(double range, int count)
{
    if (!(range > 0))
        return 1;
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (raw <= factor * power)
            return factor * power;
    return 10 * power;
}

void text(cv::Mat& image, const std::string& words, cv::Point at, double scale = 0.5,
          const cv::Scalar& colour = kBlack, int thickness = 1)
{
    cv::putText(image, words, at, kFont, scale, colour, thickness, cv::LINE_AA);
}

int xOf(const cv::Rect& area, double frame, double first, double last)
{
    const double span = last > first ? last - first : 1;
    return area.x + static_cast<int>(std::lround((frame - first) / span * (area.width - 1)));
}

int yOf(const Panel& panel, double value)
{
    const double span = panel.high > panel.low ? panel.high - panel.low : 1;
    const double clamped = std::min(std::max(value, panel.low), panel.high);
    return panel.area.y + panel.area.height - 1 -
           static_cast<int>(std::lround((clamped - panel.low) / span * (panel.area.height - 1)));
}

void drawAxes(cv::Mat& image, const Panel& panel, double first, double last)
{
    const double yStep = tickStep(panel.high - panel.low, 5);
    for (double value = 0; value <= panel.high + yStep / 2; value += yStep) {
        const int y = yOf(panel, value);
        cv::line(image, {panel.area.x, y}, {panel.area.x + panel.area.width - 1, y}, kGrid);
        text(image, number(value), {panel.area.x - 60, y + 5}, 0.45);
    }
    const double xStep = std::max(1.0, tickStep(last - first, 8));
    for (double frame = std::ceil(first / xStep) * xStep; frame <= last; frame += xStep) {
        const int x = xOf(panel.area, frame, first, last);
        cv::line(image, {x, panel.area.y + panel.area.height}, {x, panel.area.y + panel.area.height + 5}, kBlack);
        text(image, number(frame), {x - 12, panel.area.y + panel.area.height + 22}, 0.45);
    }
    cv::rectangle(image, panel.area, kBlack);
    text(image, panel.label, {panel.area.x, panel.area.y - 10}, 0.55);
    text(image, "frame set", {panel.area.x + panel.area.width - 75, panel.area.y + panel.area.height + 42}, 0.5);
}

// Lines between following values; a missing value breaks the line.
void drawSeries(cv::Mat& image, const Panel& panel, const std::vector<int64_t>& frames,
                const std::vector<std::optional<double>>& values, double first, double last,
                const cv::Scalar& colour)
{
    std::optional<cv::Point> previous;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!values[i]) {
            previous.reset();
            continue;
        }
        const cv::Point point(xOf(panel.area, static_cast<double>(frames[i]), first, last), yOf(panel, *values[i]));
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
    return high > 0 ? high * 1.1 : 1;
}

void drawMissed(cv::Mat& image, const Panel& panel, const RecordingTiming& timing, double first, double last)
{
    for (const MissedGap& gap : timing.gaps) {
        // Between the frame set the gap lies before and the one before it.
        const int x = xOf(panel.area, static_cast<double>(gap.beforeFrame) - 0.5, first, last);
        cv::line(image, {x, panel.area.y + 1}, {x, panel.area.y + panel.area.height - 2}, kMissed, 1);
        text(image, std::to_string(gap.missed), {x + 3, panel.area.y + 16}, 0.45, kMissed);
    }
}

void drawTiming(cv::Mat& image, const RecordingTiming& timing)
{
    const double first = timing.frames.empty() ? 1 : static_cast<double>(timing.frames.front());
    const double last = timing.frames.empty() ? 1 : static_cast<double>(timing.frames.back());
    const int width = kPlotWidth - kLeft - kRight;
    const Panel intervals{{kLeft, 110, width, 280}, 0, highestOf(timing.intervalMs),
                          "interval between frame sets (ms)"};
    const Panel spreads{{kLeft, 470, width, 170}, 0, highestOf(timing.spreadUs),
                        "spread of the sensors' time stamps within a frame set (us)"};
    drawAxes(image, intervals, first, last);
    drawSeries(image, intervals, timing.frames, timing.intervalMs, first, last, kInterval);
    drawMissed(image, intervals, timing, first, last);
    drawAxes(image, spreads, first, last);
    drawSeries(image, spreads, timing.frames, timing.spreadUs, first, last, kSpread);
    if (!timing.spread)
        text(image, "one sensor: no spread", {kLeft + 20, 470 + 90}, 0.6);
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
        drawTiming(image, *facts.timing);
    } else {
        text(image, "No time stamps (timestamps.csv): times and missed frame sets are unknown", {kLeft, 200}, 0.7);
    }
    return image;
}
