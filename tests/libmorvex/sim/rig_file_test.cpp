// Rig files: what a valid device_info gives, and every refusal naming the
// file and the fault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rig_text.h"
#include "sim/rig_file.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using testing_support::deviceInfoText;
using testing_support::sampleRig;

// Gives each test an empty directory of its own, named by process id and test so that parallel
// runs do not meet, and removes it afterwards.
class RigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("simproc-rigfile-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the path as a string because error texts are expected to begin with it. Writing
    // under the same name again replaces the file, so loops can reuse the default. Binary mode
    // keeps carriage returns and line feeds as given.
    std::string write(const std::string& text, const std::string& name = "device_info")
    {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir_;
};

// Reals are compared exactly, so the text a rig is written to needs enough digits to bring each
// double back unchanged.
void expectSameRig(const RigDescription& a, const RigDescription& b)
{
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.secondId, b.secondId);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.sensorCount, b.sensorCount);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.values16to22, b.values16to22);
    EXPECT_EQ(a.stitchingRadius, b.stitchingRadius);
    EXPECT_EQ(a.stitchingRotation, b.stitchingRotation);
    EXPECT_EQ(a.stitchingScaleWidth, b.stitchingScaleWidth);
    EXPECT_EQ(a.stitchingCrop, b.stitchingCrop);
    // Fatal, as the loop below indexes both lists by the length of the first.
    ASSERT_EQ(a.sensors.size(), b.sensors.size());
    for (size_t s = 0; s < a.sensors.size(); ++s) {
        EXPECT_EQ(a.sensors[s].D, b.sensors[s].D) << "sensor " << s;
        EXPECT_EQ(a.sensors[s].K, b.sensors[s].K) << "sensor " << s;
        EXPECT_EQ(a.sensors[s].R, b.sensors[s].R) << "sensor " << s;
        EXPECT_EQ(a.sensors[s].T, b.sensors[s].T) << "sensor " << s;
    }
}

TEST_F(RigFileTest, ReadsColourMonoAndEmptyRigs)
{
    // One pixel is the smallest size allowed, and a mono sensor may have it; a colour sensor needs
    // 2 x 2 for its mosaic, as the refusals below show.
    RigDescription narrowMono = sampleRig(1, 0);
    narrowMono.width = 1;
    narrowMono.height = 1;
    // Covers both ends of the sensor count, 0 and 10, and a negative colour value, which is
    // accepted and kept as it is.
    const RigDescription rigs[] = {sampleRig(3, 1), sampleRig(2, 0), sampleRig(0, 1), sampleRig(10, -1), narrowMono};
    for (const RigDescription& expected : rigs) {
        SCOPED_TRACE(testing::Message() << expected.sensorCount << " sensors, colour " << expected.color);
        RigDescription rig;
        std::string error;
        ASSERT_TRUE(loadRigFile(write(deviceInfoText(expected)), rig, error)) << error;
        // Success leaves the error text empty, so a caller does not find a message beside a good
        // result.
        EXPECT_TRUE(error.empty());
        expectSameRig(rig, expected);
    }
}

// Line boundaries mean nothing: a file whose lines are joined by spaces, or
// spread with tabs and blank lines, reads the same.
TEST_F(RigFileTest, AnyWhitespaceSeparates)
{
    const RigDescription expected = sampleRig(2);
    std::string joined = deviceInfoText(expected);
    for (char& c : joined)
        if (c == '\n')
            c = ' ';
    std::string spread = deviceInfoText(expected);
    // Steps over the three characters just put in: in "a b" the blank at 1 becomes three
    // characters at 1 to 3 and the search goes on at 4.
    for (size_t at = 0; (at = spread.find(' ', at)) != std::string::npos; at += 3)
        spread.replace(at, 1, "\t\r\n");
    // The third text adds blank space before the first token and after the last, where it must not
    // count as a missing or an extra value.
    for (const std::string& text : {joined, spread, "  \n" + joined + "\n\n"}) {
        RigDescription rig;
        std::string error;
        ASSERT_TRUE(loadRigFile(write(text), rig, error)) << error;
        expectSameRig(rig, expected);
    }
}

// Each bad file is refused with a text naming the file and the fault, and
// the rig passed in stays as it was.
TEST_F(RigFileTest, RefusesBadFiles)
{
    const std::string good = deviceInfoText(sampleRig(2));
    const std::string header = "vorlin6kq2v418 SN-0042\n";
    // Puts valid identifiers before the parameter line, so a case can spoil the parameters or,
    // through rest, the sensor blocks without failing earlier.
    auto withParameters = [&](const std::string& parameters, const std::string& rest = "") {
        return header + parameters + "\n\n" + rest;
    };
    // One complete block of 26 reals: 5 of D, 9 of K, 9 of R and 3 of T.
    const std::string block = testing_support::realLine(sampleRig(1).sensors[0].D) +
                              testing_support::realLine(sampleRig(1).sensors[0].K) +
                              testing_support::realLine(sampleRig(1).sensors[0].R) +
                              testing_support::realLine(sampleRig(1).sensors[0].T);
    // The text is the whole file; the reason is a part of the expected error, without the file
    // name that comes before it.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // The parameter line holds colour, sensor count, width, height, values 16 to 22 and four
    // stitching values. "1 2 12 8 0 100 100" thus ends with value 18, and value 19 is reported
    // missing. Size and gain cases declare no sensors, so missing blocks cannot be the reason.
    // Reals are named by matrix and position: the sixth one is K[0], since D has five. 1e999 is
    // refused because it exceeds the range of a double. The short second block loses its last
    // real, which leaves 25 of 26.
    const Case cases[] = {
        {"empty file", "", "model identifier is missing"},
        {"only the model", "vorlin6kq2v418\n", "second identification is missing"},
        {"no parameter line", header, "colour (value 9) is missing"},
        {"short parameter line", withParameters("1 2 12 8 0 100 100"), "value 19 is missing"},
        {"garbled integer", withParameters("1 2 12x 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor width (value 5) \"12x\" is not an integer"},
        {"real where an integer goes", withParameters("1 2 12 8 0 100.5 100 0 100 100 100 5000000 0 1000 1"),
         "value 17 \"100.5\" is not an integer"},
        {"integer overflow", withParameters("1 2 12 8 0 100 100 0 100 100 100 99999999999 0 1000 1"),
         "stitching radius (value 71) \"99999999999\" is out of the integer range"},
        {"negative count", withParameters("1 -1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor count -1 is outside 0 .. 10"},
        {"count above ten", withParameters("1 11 12 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor count 11 is outside 0 .. 10"},
        {"zero width", withParameters("1 0 0 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor width 0 is outside 1 .. 16384"},
        {"negative height", withParameters("1 0 12 -8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor height -8 is outside 1 .. 16384"},
        {"huge width", withParameters("1 0 100000 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor width 100000 is outside 1 .. 16384"},
        {"colour rig one pixel wide", withParameters("1 0 1 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "colour sensors of 1 x 8 are too small for their mosaic (at least 2 x 2)"},
        {"gamma out of range", withParameters("1 0 12 8 0 100 5 0 100 100 100 5000000 0 1000 1"),
         "value 18 5 is outside 10 .. 1000"},
        {"blue gain out of range", withParameters("1 0 12 8 0 100 100 0 100 100 801 5000000 0 1000 1"),
         "value 22 801 is outside 0 .. 800"},
        {"no sensor block", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1"),
         "sensor block 0 ends after 0 of 26 reals"},
        {"short second block", good.substr(0, good.rfind(' ')) + "\n", "sensor block 1 ends after 25 of 26 reals"},
        {"block ends in K", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", block.substr(0, 40)),
         "sensor block 0 ends after"},
        {"garbled real", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", "0 0 0,5 0 0"),
         "sensor block 0: D[2] \"0,5\" is not a real"},
        {"not a number", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", "0 nan 0 0 0"),
         "sensor block 0: D[1] \"nan\" is not a finite real"},
        {"infinity", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", "0 0 0 0 0 inf"),
         "sensor block 0: K[0] \"inf\" is not a finite real"},
        {"overflowing real", withParameters("1 1 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", "1e999"),
         "sensor block 0: D[0] \"1e999\" is not a finite real"},
        {"trailing token", good + "extra\n", "unexpected token \"extra\" after the last sensor block"},
        {"third block in a two-sensor file", good + block, "unexpected token"},
        {"trailing token without sensors", withParameters("1 0 12 8 0 100 100 0 100 100 100 5000000 0 1000 1", "0"),
         "unexpected token \"0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.text);
        RigDescription rig = sampleRig(1);
        // A mark that a partly filled result would overwrite. Even files whose fault lies in the
        // last block must leave it alone, so the rig may be handed over after the whole text has
        // been read.
        rig.model = "untouched";
        std::string error;
        EXPECT_FALSE(loadRigFile(path, rig, error));
        // Searching backwards from position 0 finds the prefix just at the very start, so the
        // error must begin with the file's name and not merely contain it.
        EXPECT_EQ(error.rfind("rig file " + path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(rig.model, "untouched");
    }
}

TEST_F(RigFileTest, RefusesWhatCannotBeRead)
{
    struct Case {
        std::string path;
        const char* reason;
    };
    // Just paths are stored here, so the FIFO may be made after the table, as long as it exists
    // before the loop.
    const Case cases[] = {
        {(dir_ / "missing").string(), "cannot be read (No such file or directory)"},
        {dir_.string(), "is a directory"},
        {(dir_ / "fifo").string(), "cannot be read (not a regular file)"},
        {"/dev/zero", "cannot be read (not a regular file)"},
    };
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        RigDescription rig;
        std::string error;
        // A plain read would wait for a writer at the FIFO and find no end at /dev/zero. The
        // loader therefore has to refuse by kind of file before reading; otherwise the test would
        // hang instead of failing.
        EXPECT_FALSE(loadRigFile(c.path, rig, error));
        // Compared as a whole, unlike the faults within a file, so any change of wording shows up
        // here.
        EXPECT_EQ(error, "rig file " + c.path + ": " + c.reason);
    }
}

TEST(RigText, NamesTheSourceGiven)
{
    // The text comes from memory and the path does not have to exist: parseRigText uses it to name
    // the source in its errors. The single token is taken as the model, so the second
    // identification is the first thing missing.
    std::istringstream in("model");
    RigDescription rig;
    std::string error;
    EXPECT_FALSE(parseRigText(in, "/x/device_info", rig, error));
    EXPECT_EQ(error, "rig file /x/device_info: second identification is missing");
}

} // namespace
} // namespace morvex
