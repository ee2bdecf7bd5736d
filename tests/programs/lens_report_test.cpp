// lens_report end to end against the stand-in library.
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

// Runs the lens report program as a child process on simulated rigs and compares its output, exit
// and library call trace with exact expectations. The rigs go in through MORVEX_SIM_RIGS, and a
// rule in MORVEX_SIM_FAIL makes one library call fail. The expected report is held in two
// constants cut after sensor 1: a full run must print both, and a failure while sensor 2 is read
// must print just the first. Calls are checked in order, down to the release of the device, the
// list and the library.
const char kThreeSensorReport[] =
    "camera: sim0:lenstest3\n"
    "\n"
    "sensor 0:\n"
    "  width = 752\n"
    "  height = 480\n"
    "  D = [[-0.457145,0.241763,-0.00143307,-0.00129977,-0.0582808]]\n"
    "  K = [[520.617,0,360.782];[0,522.858,201.888];[0,0,1]]\n"
    "  R = [[1,0,0];[0,1,0];[0,0,1]]\n"
    "  T = [[0,0,0]]\n"
    "sensor 1:\n"
    "  width = 752\n"
    "  height = 480\n"
    "  D = [[-0.4,0.2,0,0,0]]\n"
    "  K = [[1234.57,0,376];[0,1234.57,240];[0,0,1]]\n"
    "  R = [[0,0,-1];[0,1,0];[1,0,0]]\n"
    "  T = [[3.09546e-05,0,0]]\n";
const char kThirdSensorAndStitching[] =
    "sensor 2:\n"
    "  width = 752\n"
    "  height = 480\n"
    "  D = [[-0.3,0.1,0,0,0]]\n"
    "  K = [[500,0,376];[0,500,240];[0,0,1]]\n"
    "  R = [[-1,0,0];[0,1,0];[0,0,-1]]\n"
    "  T = [[0,-0.05,0]]\n"
    "\n"
    "stitching_radius: 5000000\n"
    "stitching_rotation: 0\n"
    "stitching_scalewidth: 1000\n"
    "stitching_crop: 1\n";

// Fixes the program under test, so that a test supplies just the arguments and the environment.
class LensReportTest : public ProgramTest {
protected:
    ProgramEnd run(std::vector<std::string> args, std::map<std::string, std::string> env)
    {
        return runProgram(launch(RIG_LENS_REPORT, std::move(args), std::move(env)));
    }
};

TEST_F(LensReportTest, ReportsEveryValueInMatrixForm)
{
    const ProgramEnd end = run({}, {{"MORVEX_SIM_RIGS", rigFile("lens", kThreeSensorRig)}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(end.out, std::string(kThreeSensorReport) + kThirdSensorAndStitching);
    EXPECT_EQ(end.err, "");
    std::vector<std::string> expected = {"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraOpenDevice"};
    // The order is part of the check: three integer reads, then four vector reads for each sensor
    // (D, K, R, T, so 3 x 4 = 12), then four integer reads for the four stitching lines.
    expected.insert(expected.end(), 3, "kyvraGetDeviceValuei");
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), 4, "kyvraGetDeviceValuerv");
    expected.insert(expected.end(), 4, "kyvraGetDeviceValuei");
    // Release runs in reverse order of acquisition: device, list, library.
    expected.insert(expected.end(), {"kyvraCloseDevice", "kyvraFreeDeviceList", "kyvraShutdown"});
    EXPECT_EQ(traceOperations(), expected);
    EXPECT_EQ(unreleasedAtExit(), 0);
}

// With no sensor blocks, the empty line after the camera name and the one before the stitching
// values meet, hence three newlines in a row.
TEST_F(LensReportTest, RigWithoutSensorsPrintsTwoEmptyLinesInARow)
{
    const ProgramEnd end = run({}, {{"MORVEX_SIM_RIGS", rigFile("zero", kRigWithoutSensors)}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(end.out, "camera: sim0:zerotest0\n\n\nstitching_radius: 3000\nstitching_rotation: 0\n"
                       "stitching_scalewidth: 1000\nstitching_crop: 1\n");
}

TEST_F(LensReportTest, ArgumentSelectsTheDevice)
{
    // The position in this list is the device index: the first entry becomes sim0, the rig file
    // sim1.
    const std::string rigs = "vorlin6kq2v418," + rigFile("zero", kRigWithoutSensors);
    // Leading blanks and trailing letters around the number do not matter: all three forms select
    // device 1, while "abc", which has no digits, selects device 0.
    for (const char* argument : {"1x", "1", "  1abc"}) {
        const ProgramEnd end = run({argument}, {{"MORVEX_SIM_RIGS", rigs}});
        ASSERT_TRUE(end.exited(0)) << argument << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.out).at(0), "camera: sim1:zerotest0") << argument;
    }
    const ProgramEnd first = run({"abc"}, {{"MORVEX_SIM_RIGS", rigs}});
    ASSERT_TRUE(first.exited(0)) << first.describe();
    EXPECT_EQ(linesOf(first.out).at(0), "camera: sim0:vorlin6kq2v418");
}

TEST_F(LensReportTest, NoCameraAtTheIndexEndsWithStatusOneAndReleasesEverything)
{
    struct Case {
        std::vector<std::string> args;
        const char* rigs;
    };
    // An empty list, an index one past the last of three devices (0 to 2), and a negative index
    // all end the same way.
    const Case cases[] = {
        {{}, ""},
        {{"3"}, "vorlin6kq2v418,vorlins6kq2v418,vorlin6kq2v418"},
        {{"-1"}, "vorlin6kq2v418"},
    };
    for (const Case& c : cases) {
        // The whole trace is compared below, so calls from the previous case must not remain in
        // it.
        std::filesystem::remove(tracePath());
        const ProgramEnd end = run(c.args, {{"MORVEX_SIM_RIGS", c.rigs}});
        EXPECT_TRUE(end.exited(1)) << end.describe();
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, "No cameras found.\n");
        EXPECT_EQ(traceOperations(), (std::vector<std::string>{"kyvraInitialize", "kyvraEnumerateDeviceList",
                                                               "kyvraFreeDeviceList", "kyvraShutdown"}));
        EXPECT_EQ(unreleasedAtExit(), 0) << "the device list is released before the library shuts down";
    }
}

TEST_F(LensReportTest, FailureLeavesTheLinesPrintedBeforeIt)
{
    struct Case {
        // The number after "=" is the error code that must reappear in the message. The number
        // after "#" is no call count: 27 and 49 exceed the twelve vector reads of a full run.
        const char* rule;
        std::string out;
        const char* err;
    };
    const std::string report = std::string(kThreeSensorReport) + kThirdSensorAndStitching;
    // The expected output shows when each part is printed. A failed integer read with #6 or #7
    // leaves not even the camera line, and a failed vector read leaves no "sensor" heading for its
    // block, so a block's values are read before its heading appears.
    const Case cases[] = {
        {"kyvraInitialize=3", "", "Kyvra API Error: 3\n"},
        {"kyvraEnumerateDeviceList=4", "", "Kyvra API Error: 4\n"},
        {"kyvraOpenDevice=5", "", "Kyvra API Error: 5\n"},
        {"kyvraGetDeviceValuei#7=6", "", "Kyvra API Error: 6\n"},
        {"kyvraGetDeviceValuei#6=7", "", "Kyvra API Error: 7\n"},
        {"kyvraGetDeviceValuerv#27=8", "camera: sim0:lenstest3\n\n", "Kyvra API Error: 8\n"},
        {"kyvraGetDeviceValuerv#49=12", kThreeSensorReport, "Kyvra API Error: 12\n"},
        {"kyvraGetDeviceValuei#74=9", report.substr(0, report.find("stitching_radius")), "Kyvra API Error: 9\n"},
    };
    const std::string rig = rigFile("lens", kThreeSensorRig);
    for (const Case& c : cases) {
        const ProgramEnd end = run({}, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_FAIL", c.rule}});
        // An API error ends the program by abort, unlike the missing camera, which gives status 1.
        EXPECT_TRUE(end.aborted()) << c.rule << "\n" << end.describe();
        EXPECT_EQ(end.out, c.out) << c.rule;
        EXPECT_EQ(end.err, c.err) << c.rule;
    }
}

} // namespace
