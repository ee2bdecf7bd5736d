// Numbers the library reads, whatever the locale of its host.
#include <string>

#include <gtest/gtest.h>

#include "runtime/numbers.h"

namespace {

using morvex::NumberParse;

TEST(NumbersTest, Reals)
{
    // The whole text has to be a number: "12,5" is refused, not read as 12, and a leading space is
    // not skipped. Infinity and NaN are reported as out of range, like 1e999, so a value that was
    // read is always finite.
    const struct {
        const char* text;
        NumberParse result;
        double value;
    } cases[] = {
        {"12.5", NumberParse::Ok, 12.5},   {"0", NumberParse::Ok, 0.0},          {"-3e2", NumberParse::Ok, -300.0},
        {"12,5", NumberParse::NotANumber, 0}, {"", NumberParse::NotANumber, 0}, {" 1", NumberParse::NotANumber, 0},
        {"5fps", NumberParse::NotANumber, 0}, {"1e999", NumberParse::OutOfRange, 0},
        {"inf", NumberParse::OutOfRange, 0},  {"nan", NumberParse::OutOfRange, 0},
    };
    for (const auto& c : cases) {
        // No row expects -1, so finding it again shows that a failed parse wrote nothing.
        double value = -1.0;
        EXPECT_EQ(morvex::parseReal(c.text, value), c.result) << c.text;
        EXPECT_EQ(value, c.result == NumberParse::Ok ? c.value : -1.0) << c.text << ": untouched unless read";
    }
}

TEST(NumbersTest, WholeNumbers)
{
    // A leading plus is refused although a minus is read. The last text has 20 digits, more than a
    // long long can hold.
    const struct {
        const char* text;
        NumberParse result;
        long long value;
    } cases[] = {
        {"42", NumberParse::Ok, 42},          {"-7", NumberParse::Ok, -7},
        {"+7", NumberParse::NotANumber, 0},   {"4.0", NumberParse::NotANumber, 0},
        {"", NumberParse::NotANumber, 0},     {"99999999999999999999", NumberParse::OutOfRange, 0},
    };
    for (const auto& c : cases) {
        long long value = -1;
        EXPECT_EQ(morvex::parseWhole(c.text, value), c.result) << c.text;
        EXPECT_EQ(value, c.result == NumberParse::Ok ? c.value : -1) << c.text;
    }
    // The range is that of the target type: 3000000000 fits a long long but is above 2147483647,
    // the largest 32 bit int.
    int small = 0;
    EXPECT_EQ(morvex::parseWhole("3000000000", small), NumberParse::OutOfRange);
}

} // namespace
