/*
 * Builds one JSON object, as ASCII text on a single line, from what the exchange reports at the
 * moment of the call and the sensor count passed in. Nothing is kept between calls. Each key is
 * set on every path, with null where a value is absent, so a reader can rely on the keys being
 * there.
 */
#include "preview/preview_state.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

Json numberOrNull(const std::optional<double>& value)
{
    // A NaN or an infinity becomes null just as an absent value does; 0 stays a number.
    if (!value || !std::isfinite(*value))
        return nullptr;
    return *value;
}

// A separate overload keeps 64-bit counts exact, where a double would round above 2^53.
Json numberOrNull(const std::optional<uint64_t>& value)
{
    if (!value)
        return nullptr;
    return *value;
}

} // namespace

std::string previewStateJson(const PreviewExchange& exchange, int sensorCount)
{
    // These are separate reads, so the values may stem from slightly different moments. The shared
    // pointer keeps the picture alive until the text is built, even when a newer one replaces it.
    const CaptureFigures figures = exchange.figures();
    const std::shared_ptr<const PreviewPicture> picture = exchange.newest();
    const std::optional<std::string> refusal = exchange.blenderRefusal();

    Json state;
    state["frame_sets"] = figures.frameSets;
    state["missed"] = figures.missed;
    if (figures.lastGap) {
        // The gap as the capture's own line tells it: "Missed N frame sets
        // before frame F", F counting the frame sets captured.
        const uint64_t missedBefore = figures.missed - std::min(figures.missed, figures.lastGap->count);
        // With gaps of 2 and then 3, missed is 5 and missedBefore 2, so a last gap first at 100
        // gives before_frame 98. Both subtractions are capped at 0, as unsigned values would wrap.
        state["last_gap"] = Json{{"first", figures.lastGap->first},
                                 {"count", figures.lastGap->count},
                                 {"before_frame", figures.lastGap->first - std::min(figures.lastGap->first, missedBefore)}};
    } else {
        state["last_gap"] = nullptr;
    }
    state["rate_fps"] = numberOrNull(figures.rateFps);
    state["queue_bytes"] = figures.queueBytes;
    state["queue_bound_bytes"] = figures.queueBoundBytes;
    state["disk_free_bytes"] = numberOrNull(figures.diskFreeBytes);
    state["seconds_left"] = numberOrNull(figures.secondsLeft);
    state["min_free_bytes"] = numberOrNull(figures.minFreeBytes);
    state["bytes_before_min_free"] = numberOrNull(figures.bytesBeforeMinFree);
    if (picture) {
        const std::chrono::duration<double> age = PreviewExchange::Clock::now() - picture->readAt;
        state["preview_frame"] = picture->frameSet;
        // A picture stamped later than now gets age 0, not a negative one.
        state["preview_age_s"] = numberOrNull(std::optional<double>(std::max(0.0, age.count())));
        if (picture->panorama)
            state["panorama"] = Json{{"width", picture->panorama->width}, {"height", picture->panorama->height}};
        else
            state["panorama"] = nullptr;
    } else {
        state["preview_frame"] = nullptr;
        state["preview_age_s"] = nullptr;
        state["panorama"] = nullptr;
    }
    state["preview_fps"] = numberOrNull(exchange.previewFps());
    state["viewers"] = exchange.viewers();
    state["paused"] = exchange.paused();
    state["blender"] = refusal ? Json(*refusal) : Json(nullptr);
    // 0 is reported as a number; only a negative count means unknown.
    state["sensors"] = sensorCount >= 0 ? Json(sensorCount) : Json(nullptr);
    // Text from the library goes out as JSON escapes, whatever its bytes.
    return state.dump(-1, ' ', true, Json::error_handler_t::replace);
}
