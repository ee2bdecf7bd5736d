// The one progress line of a quiet rig_develop on a terminal, rewritten in
// place: "frame set 12 of 989, 8.3 frame sets a second, 1:56 left". Any other
// line of the program's (printMessage) gives it its line end first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class DevelopmentProgress {
public:
    using Clock = std::chrono::steady_clock;

    // frameSets: what the recording holds, counted before developing
    // starts; nothing when it could not be counted.
    explicit DevelopmentProgress(std::optional<int64_t> frameSets);

    // Frame set `frame` is about to be developed. The line is rewritten at
    // most a few times a second; the rate is that of the frame sets this run
    // has developed so far.
    void frameSetBegins(int64_t frame, Clock::time_point now = Clock::now());

    // The line's text for frame set `frame` after `developed` frame sets
    // in `seconds` (no rate before the first is done).
    static std::string text(int64_t frame, std::optional<int64_t> frameSets, int64_t developed, double seconds);

private:
    const std::optional<int64_t> frameSets_;
    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> shown_;
    int64_t begun_ = 0; // frame sets begun in this run
};
