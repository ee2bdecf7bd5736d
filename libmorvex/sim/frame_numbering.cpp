/*
 * Turns the two optional setting texts into a step, a sensor flag and a list of dropped ranges,
 * then answers from these for each frame set. parse builds a separate object and moves it into the
 * caller's only after both texts were accepted, so a failure leaves the old numbering intact.
 * indexOf and dropped only read that state and do not affect each other: a dropped frame set still
 * uses up its number.
 */
#include "sim/frame_numbering.h"

#include <sstream>

#include "runtime/numbers.h"
#include "runtime/sim_config.h"

namespace morvex {

namespace {

// A whole decimal number from `min` to `max`, the whole text, no sign.
bool parseWhole(const std::string& text, int64_t min, int64_t max, int64_t& value)
{
    long long parsed = 0;
    // The sign is tested on the text because the range test alone would let "-0" through when
    // `min` is 0.
    if (text.empty() || text[0] == '-' || morvex::parseWhole(text, parsed) != NumberParse::Ok || parsed < min ||
        parsed > max)
        return false;
    value = parsed;
    return true;
}

bool parseIndex(const std::string& text, int64_t& step, bool& addSensor)
{
    const std::string suffix = "+sensor";
    std::string number = text;
    // "100+sensor" gives step 100 with the flag set. The size must exceed the suffix, so a bare
    // "+sensor" keeps its text and then fails as a number.
    addSensor = number.size() > suffix.size() && number.compare(number.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (addSensor)
        number.erase(number.size() - suffix.size());
    // Up to a million per frame set keeps the index of a long capture in range.
    return parseWhole(trimSpaces(number), 0, 1000000, step);
}

bool parseDrop(const std::string& text, std::vector<std::pair<int64_t, int64_t>>& ranges)
{
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        entry = trimSpaces(entry);
        const size_t dash = entry.find('-');
        int64_t first = 0;
        int64_t last = 0;
        // Without a dash, `dash` is npos and substr takes the whole entry. An empty entry between
        // two commas fails here.
        if (!parseWhole(entry.substr(0, dash), 1, INT32_MAX, first))
            return false;
        last = first;
        // Passing `first` as the minimum enforces n <= m: "4-6" becomes {4, 6}, "6-4" is refused,
        // and "7" stays {7, 7}.
        if (dash != std::string::npos && (!parseWhole(entry.substr(dash + 1), first, INT32_MAX, last)))
            return false;
        ranges.emplace_back(first, last);
    }
    return true;
}

} // namespace

bool FrameNumbering::parse(const std::optional<std::string>& index, const std::optional<std::string>& drop,
                           FrameNumbering& numbering, std::string& error)
{
    FrameNumbering parsed;
    if (index && !trimSpaces(*index).empty() && !parseIndex(trimSpaces(*index), parsed.step_, parsed.addSensor_)) {
        error = "MORVEX_SIM_INDEX '" + *index + "': expected STEP or STEP+sensor, STEP a whole number from 0 to 1000000";
        return false;
    }
    if (drop && !trimSpaces(*drop).empty() && !parseDrop(*drop, parsed.dropped_)) {
        error = "MORVEX_SIM_DROP '" + *drop + "': expected frame sets n or n-m (from 1, n <= m), separated by commas";
        return false;
    }
    numbering = std::move(parsed);
    return true;
}

// Frame set 3 with step 100 and the sensor flag gives 301 for sensor 1. The arithmetic is unsigned
// because signed overflow would be undefined; with step 1, frame set 2147483648 comes out as
// -2147483648.
int32_t FrameNumbering::indexOf(int64_t frameSet, int sensor) const
{
    // Wraps like the 32-bit field it goes into.
    const uint64_t index = static_cast<uint64_t>(frameSet) * static_cast<uint64_t>(step_) +
                           (addSensor_ ? static_cast<uint64_t>(sensor) : 0u);
    return static_cast<int32_t>(static_cast<uint32_t>(index));
}

bool FrameNumbering::dropped(int64_t frameSet) const
{
    // Both ends are inclusive. The ranges are kept as written, so they may overlap or be out of
    // order, and each one may have to be looked at.
    for (const auto& [first, last] : dropped_)
        if (frameSet >= first && frameSet <= last)
            return true;
    return false;
}

} // namespace morvex
