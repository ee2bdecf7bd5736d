// How a simulated device numbers the frame sets it delivers, and which ones
// it drops. A real device is free to count `index` its own way (by one, by a
// hundred plus the sensor number, or not at all), and a reader that falls
// behind loses frame sets; both are made repeatable here:
//
//   MORVEX_SIM_INDEX  "STEP" or "STEP+sensor": frame set n carries the index
//                     n x STEP, plus the sensor number with "+sensor".
//                     Unset or empty: 1 (frame sets counted by one).
//   MORVEX_SIM_DROP   "n[-m][,...]": frame sets the device makes but never
//                     delivers, as if the reader had been too late for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvex {

class FrameNumbering {
public:
    // The numbering of a device without either variable.
    FrameNumbering() = default;

    // False with `error` naming the variable when either text is malformed.
    static bool parse(const std::optional<std::string>& index, const std::optional<std::string>& drop,
                      FrameNumbering& numbering, std::string& error);

    // The index that sensor `sensor` of frame set `frameSet` (from 1) carries.
    int32_t indexOf(int64_t frameSet, int sensor) const;
    // True for a frame set the device never delivers.
    bool dropped(int64_t frameSet) const;

private:
    int64_t step_ = 1;
    bool addSensor_ = false;
    std::vector<std::pair<int64_t, int64_t>> dropped_; // first, last
};

} // namespace morvex
