/*
 * Turns a parsed command line into checked CaptureOptions. captureArguments declares which options
 * exist and whether they take a value; captureOptions then reads them one by one, and the first
 * bad value ends it with nullopt and a line in error. Durations, counts and sizes go through
 * strict text parsers that refuse signs and spaces. An option that is not given keeps its default.
 */
#include "capture_options.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/printable_text.h"

namespace {

// "--NAME needs WHAT, not "VALUE"": the line of a value that is refused.
std::string refusedValue(const char* name, const char* what, const std::string& value)
{
    return std::string("--") + name + " needs " + what + ", not \"" + printable(value) + "\"";
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits only, at most `most`.
std::optional<uint64_t> wholeNumber(const std::string& text, uint64_t most)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests value * 10 + digit against most before computing it, so nothing overflows. With
        // most 25 and value 2, digit 5 gives 20 / 10 = 2 and passes, while digit 6 gives 19 / 10 =
        // 1 and is refused. most must be at least 9, or the subtraction could wrap.
        if (value > (most - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// About 31 years: more than any recording, and a time the clock still holds.
constexpr double kMostSeconds = 1e9;

// Seconds as a decimal: digits with at most one point among them.
std::optional<double> seconds(const std::string& text)
{
    size_t digits = 0;
    size_t points = 0;
    for (const char c : text) {
        if (isDigit(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // Empty text and a lone "." stop here; "5." and ".5" pass.
    if (digits == 0 || points > 1)
        return std::nullopt;
    // Only digits and one point: nothing of the locale can change the value.
    const double value = std::strtod(text.c_str(), nullptr);
    // Zero is refused here, and so is a run of digits long enough to become infinity.
    if (!std::isfinite(value) || value <= 0 || value > kMostSeconds)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<uint64_t> parseByteSize(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    unsigned shift = 0;
    std::string digits = text;
    switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: break;
    }
    if (shift > 0)
        digits.pop_back();
    // The limit shrinks by the same shift, so shifting the count back up loses no bits: with G it
    // may be at most 2^34 - 1. A lone "K" leaves no digits and is refused.
    const std::optional<uint64_t> count = wholeNumber(digits, std::numeric_limits<uint64_t>::max() >> shift);
    if (!count)
        return std::nullopt;
    return *count << shift;
}

ProgramArguments captureArguments()
{
    // "-1" is a device index, never an option.
    return deviceIndexArguments(kCaptureUsageStatus, {{"preview", OptionSpec::Value::Optional},
                                                      {"duration", OptionSpec::Value::Required},
                                                      {"frame-sets", OptionSpec::Value::Required},
                                                      {"min-free", OptionSpec::Value::Required}});
}

std::optional<CaptureOptions> captureOptions(const CommandLine& line, std::string& error)
{
    CaptureOptions options;
    options.deviceIndex = deviceIndexOf(line);
    // The outer optional tells whether the option was given, the inner one whether it came with a
    // value.
    if (const std::optional<std::optional<std::string>> preview = line.last("preview")) {
        options.preview = parsePreviewAddress(*preview, error);
        if (!options.preview)
            return std::nullopt;
    }
    if (const std::optional<std::optional<std::string>> duration = line.last("duration")) {
        options.durationSeconds = seconds(duration->value_or(""));
        if (!options.durationSeconds) {
            error = refusedValue("duration", "a number of seconds above 0 and up to 1000000000 (such as 60 or 1.5)", duration->value_or(""));
            return std::nullopt;
        }
    }
    if (const std::optional<std::optional<std::string>> frameSets = line.last("frame-sets")) {
        const std::optional<uint64_t> count =
            wholeNumber(frameSets->value_or(""), static_cast<uint64_t>(std::numeric_limits<int>::max()));
        // wholeNumber accepts 0, so it is refused separately. The upper limit keeps the count
        // within the int that CaptureLoop counts frame sets in.
        if (!count || *count == 0) {
            error = refusedValue("frame-sets", "a whole number of frame sets from 1 to 2147483647",
                                 frameSets->value_or(""));
            return std::nullopt;
        }
        options.frameSets = static_cast<int64_t>(*count);
    }
    if (const std::optional<std::optional<std::string>> minFree = line.last("min-free")) {
        const std::optional<uint64_t> bytes = parseByteSize(minFree->value_or(""));
        // Tests whether a size was parsed, not its value: 0 is valid and means no limit.
        if (!bytes) {
            error = refusedValue("min-free", "a size in bytes, or with K, M, G or T (such as 2G; 0 for none)",
                                 minFree->value_or(""));
            return std::nullopt;
        }
        options.minFreeBytes = *bytes;
    }
    return options;
}
