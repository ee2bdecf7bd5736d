// Numbers in texts the library reads (environment variables, rig files),
// parsed the same way whatever locale the host process has set: the
// library runs inside other programs, and a comma-decimal locale there
// must not change what "12.5" means.
#pragma once

#include <string>

namespace morvex {

enum class NumberParse { Ok, NotANumber, OutOfRange };

// The whole text as a decimal integer: an optional '-' and digits, nothing
// around them. OutOfRange when it does not fit the type.
NumberParse parseWhole(const std::string& text, int& value);
NumberParse parseWhole(const std::string& text, long long& value);

// The whole text as a real with '.' as the decimal point and an optional
// exponent. OutOfRange for a value beyond double, and for infinities and
// NaN: the library has no use for them.
NumberParse parseReal(const std::string& text, double& value);

} // namespace morvex
