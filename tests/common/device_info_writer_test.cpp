// saveDeviceInfo against a fake device: the file token for token, the order
// of the queries, the refused strings and the failure paths.
#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dying_message.h"
#include "fake_device.h"
#include "recording/recording_layout.h"
#include "temp_dir.h"

namespace {

// Gives each test a directory of its own to write in. Members are built in the order they are
// declared, so directory must stand before inside, which takes its path, and is destroyed after
// it.
class DeviceInfoWriter : public testing::Test {
protected:
    TempDir directory;
    WorkingDirectory inside{directory.path()};

    std::string written() const { return readFile(directory.path() / "device_info"); }
    // Everything in the directory: after a failure, not even a temporary file.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
            found.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare equal from
        // run to run.
        std::sort(found.begin(), found.end());
        return found;
    }
};

// The exact bytes expected for the two-sensor colour rig. Sensor 1 differs from sensor 0 in D[3],
// K[0] and T[0], so blocks written in the wrong order or twice are noticed.
const char kColourRigFile[] =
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
    "1 0 0 0 0.5 -0.866025 0 0.866025 0.5\n"
    "0.1 -3.09546e-05 2\n"
    "\n";

TEST_F(DeviceInfoWriter, ColourRigFileIsExactAndQueriesRunInFileOrder)
{
    FakeDevice rig = FakeDevice::colourRig();
    ASSERT_TRUE(saveDeviceInfo(rig.handle()));
    EXPECT_EQ(written(), kColourRigFile);
    // The two strings come first, then the 15 integers in the order of their line, then four
    // arrays per sensor. Sensor 1 uses the ids of sensor 0 plus one: 27, 37, 47, 57 and then 28,
    // 38, 48, 58.
    const std::vector<int> order = {80, 81, 9, 7, 5, 6, 16, 17, 18, 19, 20, 21, 22, 71, 72, 73, 74,
                                    27, 37, 47, 57, 28, 38, 48, 58};
    EXPECT_EQ(rig.queried, order);
    EXPECT_EQ(fakeTextsHeld(), 0u);
}

TEST_F(DeviceInfoWriter, MonoRigWritesZerosForValuesItNeverAsksFor)
{
    FakeDevice rig = FakeDevice::colourRig(1);
    rig.ints[KYVRA_COLOR] = 0; // values 20 to 22 still exist on the fake, but must not be asked for
    ASSERT_TRUE(saveDeviceInfo(rig.handle()));
    // The zeros for values 20 to 22 keep the line at 15 entries. The reader goes by position, so
    // leaving them out would shift the stitching values into the wrong fields.
    EXPECT_EQ(written(), "vorlin6kq2v418 SN-0042\n"
                         "0 1 752 480 160 170 180 -190 0 0 0 5000000 0 1000 1\n"
                         "\n"
                         "-0.457145 0.241763 -0.00143307 -0.00129977 -0.0582808\n"
                         "520.617 0 360.782 0 522.858 201.888 0 0 1\n"
                         "1 0 0 0 0.5 -0.866025 0 0.866025 0.5\n"
                         "0 -3.09546e-05 2\n"
                         "\n");
    for (int id : {20, 21, 22})
        EXPECT_EQ(std::count(rig.queried.begin(), rig.queried.end(), id), 0) << "value " << id;
}

TEST_F(DeviceInfoWriter, NoSensorBlockForACountOfZeroOrBelow)
{
    // The count is written as the device gives it, even -3, and the file then ends with the empty
    // line after the settings.
    for (int count : {0, -3}) {
        FakeDevice rig = FakeDevice::colourRig(0);
        rig.ints[KYVRA_SENSOR_COUNT] = count;
        ASSERT_TRUE(saveDeviceInfo(rig.handle()));
        EXPECT_EQ(written(), "vorlin6kq2v418 SN-0042\n1 " + std::to_string(count) +
                                 " 752 480 160 170 180 -190 200 210 220 5000000 0 1000 1\n\n");
    }
}

TEST_F(DeviceInfoWriter, RealsAreWrittenWithSixSignificantDigits)
{
    struct Case {
        double value;
        const char* text;
    };
    // The rows cover both sides of the switch to exponent form: 0.0001 and 123456 stay plain,
    // while 0.00001234 and 1234567 get an exponent. Trailing zeros are dropped, so 1.0 becomes
    // "1".
    const Case cases[] = {
        {0.123456789, "0.123457"}, {1e-7, "1e-07"},          {1234.5678, "1234.57"},  {0.00001234, "1.234e-05"},
        {1.0, "1"},                {0.0, "0"},                {123456.0, "123456"},    {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},        {-0.000030954, "-3.0954e-05"}, {1e100, "1e+100"}, {2.5e-300, "2.5e-300"},
    };
    for (const Case& c : cases) {
        FakeDevice rig = FakeDevice::colourRig(1);
        rig.reals[KYVRA_SENSOR_TRANSLATION0] = {c.value, 7, c.value};
        ASSERT_TRUE(saveDeviceInfo(rig.handle()));
        // With one sensor the T line is the last before the closing empty line, so the end of the
        // file is enough to compare. The leading line end makes the match cover the whole line.
        const std::string expectedLine = std::string("\n") + c.text + " 7 " + c.text + "\n\n";
        const std::string file = written();
        // Guards the unsigned subtraction below, which would wrap around for a file shorter than
        // the expected line.
        ASSERT_GE(file.size(), expectedLine.size());
        EXPECT_EQ(file.substr(file.size() - expectedLine.size()), expectedLine) << c.text;
    }
}

TEST_F(DeviceInfoWriter, ReplacesAnExistingFile)
{
    // Much longer than the new content, so any part of the old file left behind would show after
    // it.
    writeFile("device_info", std::string(10000, 'x'));
    FakeDevice rig = FakeDevice::colourRig();
    ASSERT_TRUE(saveDeviceInfo(rig.handle()));
    EXPECT_EQ(written(), kColourRigFile);
}

TEST_F(DeviceInfoWriter, RefusesStringsThatAreNotOneToken)
{
    struct Case {
        int id;
        std::optional<std::string> value;
        const char* message; // regular expression for the one line
    };
    const Case cases[] = {
        {80, std::nullopt, "^device_info not written: model identifier \\(value 80\\) was not delivered\n$"},
        {80, std::string(""), "^device_info not written: model identifier \\(value 80\\) is empty\n$"},
        {80, std::string("vorlin 6"), "^device_info not written: model identifier \\(value 80\\) \"vorlin 6\" contains whitespace\n$"},
        {81, std::string("SN\t42"), "^device_info not written: second identification \\(value 81\\) \"SN\\\\t42\" contains whitespace\n$"},
        {81, std::string("SN42\n"), "^device_info not written: second identification \\(value 81\\) \"SN42\\\\n\" contains whitespace\n$"},
        {81, std::string(""), "^device_info not written: second identification \\(value 81\\) is empty\n$"},
        {80, std::string("a b\x1b" "c\x07\xe2\x80\xae\xff"),
         "^device_info not written: model identifier \\(value 80\\) \"a b\\\\ec\\\\x07\\\\u202e\\\\xff\" contains "
         "whitespace\n$"},
    };
    for (const Case& c : cases) {
        FakeDevice rig = FakeDevice::colourRig();
        rig.texts[c.id] = c.value;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(saveDeviceInfo(rig.handle()));
        const std::string message = testing::internal::GetCapturedStderr();
        // regex_match must cover the whole output, so a second line on stderr would fail the test
        // too.
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
        EXPECT_EQ(written(), "") << "nothing of a refused rig reaches the file";
        EXPECT_EQ(fakeTextsHeld(), 0u) << "both strings are released";
    }
}

TEST_F(DeviceInfoWriter, UncreatableFileIsReportedAndLeavesNothing)
{
    // A directory that is not empty already holds the name, and a file cannot be moved over it.
    std::filesystem::create_directories("device_info/inside");
    FakeDevice rig = FakeDevice::colourRig();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveDeviceInfo(rig.handle()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to open device_info file\n");
    EXPECT_EQ(names(), std::vector<std::string>{"device_info"});
    EXPECT_EQ(fakeTextsHeld(), 0u);
}

TEST_F(DeviceInfoWriter, PlantedLinkIsReplacedNotWrittenThrough)
{
    TempDir elsewhere;
    writeFile(elsewhere.path() / "victim", "not yours");
    // Opening the name for writing would follow this link and change the target. The checks below
    // want the link itself gone and a regular file in its place.
    std::filesystem::create_symlink(elsewhere.path() / "victim", directory.path() / "device_info");
    FakeDevice rig = FakeDevice::colourRig();
    ASSERT_TRUE(saveDeviceInfo(rig.handle()));
    EXPECT_EQ(readFile(elsewhere.path() / "victim"), "not yours");
    EXPECT_FALSE(std::filesystem::is_symlink(directory.path() / "device_info"));
    EXPECT_EQ(written(), kColourRigFile);
}

using DeviceInfoWriterDeathTest = DeviceInfoWriter;

TEST_F(DeviceInfoWriterDeathTest, FailedQueryAbortsAndLeavesNoDeviceInfo)
{
    // The text is made whole before anything is written: a query that fails
    // on the way leaves no device_info at all, neither torn nor temporary.
    const int failingIds[] = {KYVRA_DEVICE_MODEL, KYVRA_STITCHING_CROP, KYVRA_SENSOR_DISTORTION_COEFFS0,
                              KYVRA_SENSOR_ROTATION0 + 1};
    // The chosen values fail at different depths: a string, the last entry of the settings line,
    // an array of sensor 0 and one of sensor 1.
    for (const int failingId : failingIds) {
        FakeDevice rig = FakeDevice::colourRig();
        rig.failingId = failingId;
        rig.failStatus = 99;
        // The statement runs in a child process, so the abort does not end the test run. The
        // directory is shared with the child, which lets the parent check what was left behind.
        EXPECT_EXIT(saveDeviceInfo(rig.handle()), testing::KilledBySignal(SIGABRT),
                    dyingMessage("^Kyvra API Error: fake failure 99 \\(99\\)\n$"));
        EXPECT_EQ(names(), std::vector<std::string>{}) << "failing value " << failingId;
    }
}

TEST_F(DeviceInfoWriterDeathTest, FileThatCannotBeWrittenCompletelyIsAFailure)
{
    // A file size limit stands for a full disk: device_info is opened, but
    // its writes fail part way. That is failing to create it: the same line,
    // and nothing left under the name.
    auto saveUnderSizeLimit = [] {
        // Going over the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error that saveDeviceInfo can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is less than the full text, so the writing starts and then fails.
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        FakeDevice rig = FakeDevice::colourRig();
        // Passes the result to the parent as an exit code. Leaving the child here also keeps the
        // limit and the ignored signal away from the other tests.
        std::exit(saveDeviceInfo(rig.handle()) ? 0 : 1);
    };
    EXPECT_EXIT(saveUnderSizeLimit(), testing::ExitedWithCode(1), dyingMessage("^failed to open device_info file\n$"));
    EXPECT_EQ(names(), std::vector<std::string>{});
}

} // namespace
