/*
 * Converts whole texts to numbers without regard to the locale. The public functions go through
 * parseWith, and value is written only on Ok, so a caller's default survives a bad text.
 */
#include "runtime/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace morvex {

namespace {

// std::from_chars never looks at the locale.
template <typename Number>
NumberParse parseWith(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    Number parsed{};
    const auto result = std::from_chars(text.data(), end, parsed);
    if (result.ec == std::errc::result_out_of_range)
        return NumberParse::OutOfRange;
    // Stopping early is a failure: "12.5" read as a whole number stops at the '.', and a leading
    // space or '+' is not accepted at all.
    if (result.ec != std::errc() || result.ptr != end)
        return NumberParse::NotANumber;
    value = parsed;
    return NumberParse::Ok;
}

} // namespace

NumberParse parseWhole(const std::string& text, int& value)
{
    return parseWith(text, value);
}

NumberParse parseWhole(const std::string& text, long long& value)
{
    return parseWith(text, value);
}

NumberParse parseReal(const std::string& text, double& value)
{
    double parsed = 0.0;
    const NumberParse result = parseWith(text, parsed);
    // std::from_chars accepts "inf" and "nan" as valid, so they are caught here.
    if (result == NumberParse::Ok && !std::isfinite(parsed))
        return NumberParse::OutOfRange;
    if (result == NumberParse::Ok)
        value = parsed;
    return result;
}

} // namespace morvex
