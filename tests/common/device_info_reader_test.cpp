// Reading device_info back: token by token, lenient, zeros after the first
// token that cannot be read.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording/device_info_checks.h"
#include "recording/recording_layout.h"

namespace {

// Two words and 15 integers, then 26 values for each sensor: 5 for D, 9 for K, 9 for R and 3 for
// T. Sensor 1 differs from sensor 0 in at least one value of each group, so a row read from the
// wrong sensor shows up in the comparisons.
const char kTwoSensorFile[] =
    "vorlin6kq2v418 SN-0042\n"
    "1 2 752 480 160 170 180 -190 200 210 220 5000000 0 1000 1\n"
    "\n"
    "-0.457145 0.241763 -0.00143307 -0.00129977 -0.0582808\n"
    "520.617 0 360.782 0 522.858 201.888 0 0 1\n"
    "1 0 0 0 0.5 -0.866025 0 0.866025 0.5\n"
    "0 -3.09546e-05 2\n"
    "\n"
    "-0.457145 0.241763 -0.00143307 -1.0013 -0.0582808\n"
    "521.617 0 360.782 0 522.858 201.888 0 0 1\n"
    "1 0 0 0 0.5 -0.866025 0 0.866025 0.123457\n"
    "0.1 1e-07 2\n"
    "\n";

struct ReadBack {
    DeviceInfoHeader header;
    SensorCalibrationStores stores;
};

// Runs both readers over one stream. The header has to come first: it leaves the stream at the
// first calibration value and supplies the sensor count and image size that the second reader
// needs.
ReadBack readAll(const std::string& text)
{
    std::istringstream in(text);
    ReadBack result;
    readDeviceInfoHeader(in, result.header);
    readSensorCalibration(in, result.header.sensorCount, result.header.sensorWidth, result.header.sensorHeight,
                          result.stores);
    return result;
}

// Shared by the tests that feed the same tokens with different whitespace, so each layout is held
// to identical results.
void expectTwoSensorValues(const ReadBack& read)
{
    const DeviceInfoHeader& h = read.header;
    EXPECT_EQ(h.model, "vorlin6kq2v418");
    EXPECT_EQ(h.secondId, "SN-0042");
    // The fields are listed in the order of their tokens in the file, so two swapped fields fail
    // the comparison even though each value was read.
    const std::vector<int> integers = {h.color,   h.sensorCount,     h.sensorWidth,       h.sensorHeight,
                                       h.value16, h.value17,         h.value18,           h.value19,
                                       h.value20, h.value21,         h.value22,           h.stitchingRadius,
                                       h.stitchingRotation, h.stitchingScaleWidth, h.stitchingCrop};
    EXPECT_EQ(integers, (std::vector<int>{1, 2, 752, 480, 160, 170, 180, -190, 200, 210, 220, 5000000, 0, 1000, 1}));
    EXPECT_TRUE(h.complete);

    const SensorCalibrationStores& s = read.stores;
    // The sizes are asserted first because the checks below index into the rows: two sensors with
    // 5, 9, 9 and 3 values give 10, 18, 18 and 6.
    ASSERT_EQ(s.distortion.size(), 10u);
    ASSERT_EQ(s.intrinsics.size(), 18u);
    ASSERT_EQ(s.rotation.size(), 18u);
    ASSERT_EQ(s.translation.size(), 6u);
    ASSERT_EQ(s.distortionRows.size(), 2u);
    // Rows are references into the contiguous stores.
    EXPECT_EQ(s.distortionRows[1], s.distortion.data() + 5);
    EXPECT_EQ(s.intrinsicsRows[1], s.intrinsics.data() + 9);
    EXPECT_EQ(s.rotationRows[1], s.rotation.data() + 9);
    EXPECT_EQ(s.translationRows[1], s.translation.data() + 3);
    // Exact comparison of doubles is fine here, since the file's token and the literal are the
    // same decimal number and convert to the same double.
    EXPECT_EQ(s.distortionRows[1][3], -1.0013);
    EXPECT_EQ(s.intrinsicsRows[1][0], 521.617);
    EXPECT_EQ(s.rotationRows[1][8], 0.123457);
    EXPECT_EQ(s.translationRows[0][1], -3.09546e-05);
    EXPECT_EQ(s.translationRows[1][1], 1e-07);
    // The calibration blocks hold no image size; each sensor gets the width and height passed in
    // from the header.
    EXPECT_EQ(s.widths, (std::vector<int>{752, 752}));
    EXPECT_EQ(s.heights, (std::vector<int>{480, 480}));
    EXPECT_TRUE(s.complete);
}

TEST(DeviceInfoReader, ReadsEveryTokenInItsPlace)
{
    expectTwoSensorValues(readAll(kTwoSensorFile));
}

TEST(DeviceInfoReader, LineBoundariesMeanNothing)
{
    std::string joined = kTwoSensorFile;
    // Puts the whole file on a single line. The empty lines become extra spaces, which must not
    // count as missing values.
    for (char& c : joined)
        if (c == '\n')
            c = ' ';
    expectTwoSensorValues(readAll(joined));
    // The opposite case: one token per line, with mixed whitespace put before the first token as
    // well.
    std::string spread = kTwoSensorFile;
    for (char& c : spread)
        if (c == ' ')
            c = '\n';
    expectTwoSensorValues(readAll("\n\t " + spread));
}

TEST(DeviceInfoReader, SensorCountZeroAllocatesAndReadsNothing)
{
    // The settings line still needs its 15 integers when there is no sensor, and the last one, 8,
    // lands in stitchingCrop. Having nothing to read counts as complete, unlike a count out of
    // range.
    const ReadBack read = readAll("m s 0 0 752 480 1 2 3 4 0 0 0 5 6 7 8\n\n");
    EXPECT_EQ(read.header.sensorCount, 0);
    EXPECT_EQ(read.header.stitchingCrop, 8);
    EXPECT_TRUE(read.header.complete);
    EXPECT_TRUE(read.stores.distortion.empty());
    EXPECT_TRUE(read.stores.widths.empty());
    EXPECT_TRUE(read.stores.complete);
}

TEST(DeviceInfoReader, EverythingAfterTheFirstUnreadableTokenIsZero)
{
    struct Case {
        const char* text;
        const char* what;
    };
    // In each row reading fails at value 17 or earlier, so one set of checks fits them all.
    const Case cases[] = {
        {"", "empty file"},
        {"onlymodel", "cut after the model"},
        {"m s 1 2 752 480 160 x 180 -190 200 210 220 5000000 0 1000 1", "a word for value 17"},
        {"m s 1 2 752 480 160 99999999999 180 -190 200 210 220 5000000 0 1000 1", "value 17 overflows"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        DeviceInfoHeader header;
        header.sensorWidth = 123; // stale values must not survive
        readDeviceInfoHeader(in, header);
        EXPECT_FALSE(header.complete) << c.what;
        // For the overflowing row this is more than stream extraction gives by itself: on overflow
        // it stores the largest int, yet the field must end up 0.
        EXPECT_EQ(header.value17, 0) << c.what;
        // The last two rows hold a readable -190 for value 19, so a 0 here shows that reading does
        // not resume after the bad token.
        EXPECT_EQ(header.value19, 0) << c.what;
        EXPECT_EQ(header.stitchingCrop, 0) << c.what;
    }
    // The other half of the rule: what was read before the bad token is kept, up to 160 for value
    // 16.
    std::istringstream partial("m s 1 2 752 480 160 x");
    DeviceInfoHeader header;
    readDeviceInfoHeader(partial, header);
    EXPECT_EQ(header.model, "m");
    EXPECT_EQ(header.sensorHeight, 480);
    EXPECT_EQ(header.value16, 160);
    EXPECT_EQ(header.value17, 0);
}

TEST(DeviceInfoReader, TruncatedCalibrationLeavesZerosAndSaysSo)
{
    std::string text = kTwoSensorFile;
    // "521.617" occurs once in the file, as K[0] of sensor 1, so the text ends right after that
    // sensor's D line.
    text = text.substr(0, text.find("521.617")); // cut before sensor 1's K
    const ReadBack read = readAll(text);
    // The two flags are independent: the header was read whole, and just the calibration is marked
    // incomplete.
    EXPECT_TRUE(read.header.complete);
    EXPECT_FALSE(read.stores.complete);
    EXPECT_EQ(read.stores.distortionRows[1][3], -1.0013); // D of sensor 1 was complete
    // K takes 9 values per sensor, so index 9 is the first of sensor 1 and the loop covers its
    // whole matrix.
    for (size_t i = 9; i < read.stores.intrinsics.size(); ++i)
        EXPECT_EQ(read.stores.intrinsics[i], 0.0) << i;
    EXPECT_EQ(read.stores.intrinsicsRows[1][0], 0.0);
    EXPECT_EQ(read.stores.rotationRows[1][0], 0.0);
    EXPECT_EQ(read.stores.translationRows[1][2], 0.0);
    // The sizes come from the header, so they are filled in for both sensors even though the
    // calibration stops early.
    EXPECT_EQ(read.stores.widths, (std::vector<int>{752, 752}));

    std::string malformed = kTwoSensorFile;
    // Replaces the first match, which is K[2] of sensor 0; the same number stands again in sensor
    // 1's K line and stays untouched.
    malformed.replace(malformed.find("360.782"), 7, "abc");
    const ReadBack broken = readAll(malformed);
    EXPECT_FALSE(broken.stores.complete);
    EXPECT_EQ(broken.stores.intrinsicsRows[0][0], 520.617);
    EXPECT_EQ(broken.stores.intrinsicsRows[0][1], 0.0);
    EXPECT_EQ(broken.stores.intrinsicsRows[0][2], 0.0);
    // The file holds a 2 in this place, so the 0 proves that a bad token in sensor 0 also blanks
    // the values of sensor 1.
    EXPECT_EQ(broken.stores.translationRows[1][2], 0.0);
}

TEST(DeviceInfoReader, SensorCountBeyondAnyRigAllocatesNothing)
{
    // A negative count, the first one above the limit and a huge one. The range must be checked
    // before any size is computed from the count: 2000000000 times 5 no longer fits a 32-bit int.
    for (int count : {-1, KYVRA_MAX_SENSORS + 1, 2000000000}) {
        std::istringstream in("1 2 3");
        SensorCalibrationStores stores;
        readSensorCalibration(in, count, 752, 480, stores);
        EXPECT_FALSE(stores.complete) << count;
        EXPECT_TRUE(stores.distortion.empty()) << count;
        EXPECT_TRUE(stores.widths.empty()) << count;
    }
}

// The one judgement rig_develop acts on and rig_info reports: what stops
// development before its first frame set, and what it warns about.
TEST(DeviceInfoChecks, StopsAndWarningsOfTheSharedReader)
{
    const std::string whole = kTwoSensorFile;
    // Everything up to and including the empty line after the settings, so the text has a full
    // header and no calibration.
    const std::string header = whole.substr(0, whole.find("\n\n") + 2);
    struct Case {
        const char* what;
        std::string text;
        const char* stop;    // empty: none
        const char* warning; // empty: none
    };
    std::string nan = whole;
    // Hits the first K value of sensor 0. The table expects this to stop development, while the
    // unreadable word "abc" in a calibration just warns, because that one is replaced by 0.
    nan.replace(nan.find("520.617"), 7, "nan");
    std::string notWhole = whole;
    // The surrounding spaces make the match a whole token; value 17 changes and the line keeps its
    // 15 entries.
    notWhole.replace(notWhole.find(" 170 "), 5, " abc ");
    // The order of the checks shows in the last two rows: a sensor count of 0 is reported although
    // the settings line also breaks off after four integers, and a file without a count gets a
    // message of its own. No row expects both a stop and a warning.
    const Case cases[] = {
        {"whole", whole, "", ""},
        {"cut after the settings line", header, "",
         "device_info ends before the calibration of all 2 sensors; the missing values are 0"},
        {"a word in a calibration", whole.substr(0, whole.find("360.782")) + "abc\n", "",
         "device_info holds \"abc\" in the calibration of sensor 0 where a number belongs; it and every value "
         "after it are 0"},
        {"nan in a camera matrix", nan,
         "device_info gives the calibration value \"nan\" for K[0] of sensor 0; the library takes finite numbers "
         "only",
         ""},
        {"a parameter line that is not whole", notWhole,
         "device_info gives \"abc\" as its value 17; it must be a whole number from -2147483648 to 2147483647", ""},
        {"no sensor", "vorlin6kq2v418 SN-0042\n1 0 752 480\n", "device_info gives a sensor count of 0; a rig has 1 "
                                                                  "to 10 sensors",
         ""},
        {"ends before the count", "vorlin6kq2v418 SN-0042\n", "device_info ends before its sensor count", ""},
    };
    for (const Case& c : cases) {
        const CheckedDeviceInfo checked = readCheckedDeviceInfo(c.text);
        EXPECT_EQ(checked.stop.value_or(""), c.stop) << c.what;
        EXPECT_EQ(checked.warning.value_or(""), c.warning) << c.what;
    }
    // The model must match in upper and lower case too: the name with a capital V is not accepted.
    EXPECT_TRUE(isDevelopedModel("vorlin6kq2v418"));
    EXPECT_TRUE(isDevelopedModel("vorlins6kq2v418"));
    EXPECT_FALSE(isDevelopedModel("Vorlin6kq2v418"));
}

// Lines not as the capture writes them: the values are still read one after
// the other, and the first such line is named; all values on one line read
// the same, and a file cut short is told by its own warning.
TEST(DeviceInfoChecks, ALayoutNotTheCapturesIsNamedByItsFirstLine)
{
    const std::string whole = kTwoSensorFile;
    // The n-th line (from 0) of whole replaced.
    auto withLine = [&](int n, const std::string& line) {
        size_t start = 0;
        // Each step moves just past the next line end, so after n steps start is at the first
        // character of line n.
        for (int i = 0; i < n; ++i)
            start = whole.find('\n', start) + 1;
        return whole.substr(0, start) + line + whole.substr(whole.find('\n', start));
    };
    auto lineOf = [&](int n) {
        size_t start = 0;
        for (int i = 0; i < n; ++i)
            start = whole.find('\n', start) + 1;
        return whole.substr(start, whole.find('\n', start) - start);
    };
    std::string oneLine;
    {
        std::istringstream in(whole);
        // Extraction skips whitespace of any kind, so the result has the same tokens with one
        // space between them and no line end.
        for (std::string word; in >> word;)
            oneLine += (oneLine.empty() ? "" : " ") + word;
    }
    const std::string parameters = lineOf(1);
    // Cuts at the last space, which drops the final value and leaves 14 of the 15.
    const std::string shortParameters = parameters.substr(0, parameters.rfind(' '));
    struct Case {
        const char* what;
        std::string text;
        const char* layout; // the start of the line; empty: none
    };
    // The rows that expect no layout message are the file as written, the tokens on one line, and
    // files cut short. The last cut keeps the D line of sensor 0 and nine characters of its K
    // line, "520.617 0", so that line is short because the file ends and not because of its
    // layout.
    const Case cases[] = {
        {"as the capture writes it", whole, ""},
        {"every value on one line", oneLine + "\n", ""},
        {"every value on one line without a line end", oneLine, ""},
        {"a parameter line one short", withLine(1, shortParameters),
         "device_info line 2 holds 14 values where the capture writes 15 (the parameter line)"},
        {"a parameter line one long", withLine(1, parameters + " 0"),
         "device_info line 2 holds 16 values where the capture writes 15 (the parameter line)"},
        {"a value on the empty line", withLine(2, "7"),
         "device_info line 3 holds 1 value where the capture writes 0 (the empty line after the parameter line)"},
        {"a D line of four", withLine(3, lineOf(3).substr(0, lineOf(3).rfind(' '))),
         "device_info line 4 holds 4 values where the capture writes 5 (the D line of sensor 0)"},
        {"a T line of sensor 1 with four", withLine(11, lineOf(11) + " 0"),
         "device_info line 12 holds 4 values where the capture writes 3 (the T line of sensor 1)"},
        {"a value after the last block", whole + "5\n",
         "device_info line 14 holds 1 value where the capture writes 0 (after the calibration of every sensor)"},
        {"cut after the parameter line", whole.substr(0, whole.find("\n\n") + 2), ""},
        {"cut in a K line", whole.substr(0, whole.find('\n', whole.find("\n\n") + 2) + 10) + "\n", ""},
    };
    for (const Case& c : cases) {
        const CheckedDeviceInfo checked = readCheckedDeviceInfo(c.text);
        EXPECT_FALSE(checked.stop) << c.what << ": " << checked.stop.value_or("");
        // Compares just as many characters as the expected text has, so the message may go on
        // after it. An empty expectation matches anything here, which is why the next check asks
        // whether there is a message at all.
        EXPECT_EQ(checked.layout.value_or("").substr(0, std::string(c.layout).size()), c.layout) << c.what;
        EXPECT_EQ(checked.layout.has_value(), *c.layout != '\0') << c.what << ": " << checked.layout.value_or("");
    }
}

TEST(FrameFileNames, PaddedFrameNumberAndPlainSensorIndex)
{
    // Frame numbers are padded to at least six digits and longer ones are not cut; the sensor
    // index gets no padding.
    EXPECT_EQ(rawFrameFileName(1, 2), "Frame-000001-RAW_IMAGE2.bmp");
    EXPECT_EQ(rawFrameFileName(100000, 0), "Frame-100000-RAW_IMAGE0.bmp");
    EXPECT_EQ(rawFrameFileName(1000000, 10), "Frame-1000000-RAW_IMAGE10.bmp");
    EXPECT_EQ(developedImageFileName(42, 4), "Frame-000042-IMAGE4.bmp");
    EXPECT_EQ(stitchedImageFileName(1234567), "Frame-1234567-STITCHED_IMAGE0.bmp");
    // This number is 2 to the power of 32 plus 58, so a frame number squeezed into 32 bits would
    // come out as 58.
    EXPECT_EQ(rawFrameFileName(4294967354LL, 1), "Frame-4294967354-RAW_IMAGE1.bmp");
}

// A name is a frame file only as the writer spells it; every other spelling
// of the same numbers is no frame file at all.
TEST(FrameFileNames, OnlyTheWritersOwnSpellingIsAFrameFile)
{
    struct Case {
        const char* name;
        FrameFileKind kind;
        int64_t frame;
        int sensor;
    };
    // The largest 64-bit number is accepted and the next one refused, so overflow must be detected
    // and not wrapped. The match has to reach the end of the name, or the row with a suffix after
    // ".bmp" would pass for a raw frame.
    const Case cases[] = {
        {"Frame-000001-RAW_IMAGE0.bmp", FrameFileKind::Raw, 1, 0},
        {"Frame-000010-RAW_IMAGE12.bmp", FrameFileKind::Raw, 10, 12},
        {"Frame-1234567-IMAGE3.bmp", FrameFileKind::Developed, 1234567, 3},
        {"Frame-000002-STITCHED_IMAGE0.bmp", FrameFileKind::Stitched, 2, 0},
        {"Frame-4294967354-RAW_IMAGE0.bmp", FrameFileKind::Raw, 4294967354LL, 0},
        {"Frame-9223372036854775807-RAW_IMAGE0.bmp", FrameFileKind::Raw, INT64_MAX, 0},
        {"Frame-0000010-RAW_IMAGE0.bmp", FrameFileKind::NotAFrameFile, 0, 0},     // seven digits for 10
        {"Frame-000010-RAW_IMAGE00.bmp", FrameFileKind::NotAFrameFile, 0, 0},     // a zero before the sensor
        {"Frame-000010-RAW_IMAGE01.bmp", FrameFileKind::NotAFrameFile, 0, 0},
        {"Frame-000000-RAW_IMAGE0.bmp", FrameFileKind::NotAFrameFile, 0, 0},      // frame numbers start at 1
        {"Frame-00001-RAW_IMAGE0.bmp", FrameFileKind::NotAFrameFile, 0, 0},       // five digits
        {"Frame-000001-STITCHED_IMAGE1.bmp", FrameFileKind::NotAFrameFile, 0, 0}, // one panorama per frame set
        {"Frame-9223372036854775808-RAW_IMAGE0.bmp", FrameFileKind::NotAFrameFile, 0, 0}, // beyond 64 bits
        {"Frame-000001-RAW_IMAGE99999999999.bmp", FrameFileKind::NotAFrameFile, 0, 0},
        {"Frame-000001-RAW_IMAGE0.bmp.partial-Ab12Cd", FrameFileKind::NotAFrameFile, 0, 0},
        {"Frame-000001-RAW_IMAGE0.png", FrameFileKind::NotAFrameFile, 0, 0},
    };
    for (const Case& c : cases) {
        const FrameFileName parsed = parseFrameFileName(c.name);
        EXPECT_EQ(parsed.kind, c.kind) << c.name;
        // The zeros in the refused rows are just placeholders; the number fields are checked for
        // real frame files alone.
        if (c.kind == FrameFileKind::NotAFrameFile)
            continue;
        EXPECT_EQ(parsed.frameNumber, c.frame) << c.name;
        EXPECT_EQ(parsed.sensor, c.sensor) << c.name;
    }
}

} // namespace
