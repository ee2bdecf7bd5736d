/*
 * Turns the start of each frame set into a throttled progress line. The first counted call starts
 * the clock, and later calls divide the frame sets begun before them by the time since, so a
 * resumed run's rate leaves out what was developed earlier.
 */
#include "development_progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/messages.h"

namespace {

// A terminal is not rewritten more often than this.
constexpr std::chrono::milliseconds kShownEvery{200};

// "1:05:09" or "5:09", rounded up to the second.
std::string clockText(double seconds)
{
    const long long whole = static_cast<long long>(std::ceil(seconds));
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

DevelopmentProgress::DevelopmentProgress(std::optional<int64_t> frameSets) : frameSets_(frameSets) {}

std::string DevelopmentProgress::text(int64_t frame, std::optional<int64_t> frameSets, int64_t developed,
                                      double seconds)
{
    std::string line = "frame set " + std::to_string(frame);
    if (frameSets)
        line += " of " + std::to_string(*frameSets);
    // Also keeps the division below from a zero rate.
    if (developed > 0 && seconds > 0) {
        const double rate = static_cast<double>(developed) / seconds;
        char rateText[48];
        std::snprintf(rateText, sizeof rateText, "%.1f", rate);
        line += std::string(", ") + rateText + " frame sets a second";
        // The frame set about to begin is still to do, hence the + 1: at frame 11 of 20, with 10
        // developed in 5 seconds, 10 remain at 2.0 a second, "0:05 left".
        if (frameSets && *frameSets >= frame)
            line += ", " + clockText(static_cast<double>(*frameSets - frame + 1) / rate) + " left";
    }
    return line;
}

void DevelopmentProgress::frameSetBegins(int64_t frame, Clock::time_point now)
{
    // The frame set after the last one counted is where the recording ends;
    // it is looked at, not developed.
    if (frameSets_ && frame > *frameSets_)
        return;
    if (!started_)
        started_ = now;
    // Counted before the throttle returns, so frame sets whose line is skipped still enter the
    // rate.
    const int64_t developed = begun_++;
    if (shown_ && now - *shown_ < kShownEvery)
        return;
    shown_ = now;
    printProgressLine(text(frame, frameSets_, developed, std::chrono::duration<double>(now - *started_).count()),
                      false);
}
