// The image filter's values 16 .. 22: their ranges and the neutral values
// that leave an image as the sensor saw it. The filter refuses values
// outside these ranges, and a rig file that reported one is refused too,
// since its recordings could not be developed.
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "kyvra.h"

namespace morvex {

struct ValueRange {
    int low, high;
    constexpr bool contains(int value) const { return value >= low && value <= high; }
    constexpr int clamp(int value) const { return std::min(std::max(value, low), high); }
};

constexpr int kNeutralOffset = 0;    // 16: added to every level
constexpr int kNeutralGain = 100;    // 17: percent
constexpr int kNeutralGamma = 100;   // 18: gamma x 100
constexpr int kNeutralBlack = 0;     // 19: black level
constexpr int kNeutralBalance = 100; // 20, 21, 22: red, green, blue gain in percent

struct FilterValue {
    int id;
    ValueRange range;
    int neutral;
    const char* name; // what the value does, for the texts of refusals
};

// Values 16 .. 22 in id order.
constexpr std::array<FilterValue, 7> kFilterValues = {{
    {KYVRA_VALUE_16, {-255, 255}, kNeutralOffset, "offset"},
    {KYVRA_VALUE_17, {0, 800}, kNeutralGain, "gain"},
    {KYVRA_VALUE_18, {10, 1000}, kNeutralGamma, "gamma"},
    {KYVRA_VALUE_19, {0, 254}, kNeutralBlack, "black level"},
    {KYVRA_VALUE_20, {0, 800}, kNeutralBalance, "red gain"},
    {KYVRA_VALUE_21, {0, 800}, kNeutralBalance, "green gain"},
    {KYVRA_VALUE_22, {0, 800}, kNeutralBalance, "blue gain"},
}};

// "value 17 (gain) 900 is outside 0 to 800": why the image filter refuses
// `value` for `id`, or "module 'imf' has no value 23" for an id it lacks.
std::string filterValueRefusal(int id, int value);

} // namespace morvex
