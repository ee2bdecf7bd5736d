// sensor_dump and frame_dump end to end against the stand-in library.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

// What differs between the two programs under test. Each test runs once per program and takes its
// expectations from here.
struct DumpProgram {
    const char* path;
    // Sensor k is read with type typeBase + k: five sensors give 16 to 20 for one program and 1 to
    // 5 for the other. Tests also use this value to tell the programs apart.
    int typeBase;        // data type of sensor 0
    int formatOnColour;  // format of the images on the default (colour) rig
};

const DumpProgram kSensorDump{RIG_SENSOR_DUMP, 16, 0};
const DumpProgram kFrameDump{RIG_FRAME_DUMP, 1, 2};

struct ImageLine {
    int read, sensor;
    unsigned long long timeNs;
    int index, format, width, height;
};

// Parses the image lines after the device lines; fails the test on any
// line of another form.
std::vector<ImageLine> imageLines(const std::vector<std::string>& lines, size_t first)
{
    // Static, so the pattern is compiled once. Index, format, width and height may carry a minus
    // sign, so that an odd value is parsed and then fails in the test that compares it.
    static const std::regex form(
        "read image (\\d+)\\.(\\d+): time_ns = (\\d+), index = (-?\\d+), format = (-?\\d+), width = (-?\\d+), "
        "height = (-?\\d+)");
    std::vector<ImageLine> images;
    for (size_t i = first; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, form)) {
            // Marks the test failed but goes on, so the remaining lines are still parsed. The
            // result is then shorter than the output, and positions in it no longer match line
            // numbers.
            ADD_FAILURE() << "not an image line: " << lines[i];
            continue;
        }
        images.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoull(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                          std::stoi(m[6]), std::stoi(m[7])});
    }
    return images;
}

class DumpProgramTest : public ProgramTest, public testing::WithParamInterface<DumpProgram> {
protected:
    ProgramEnd run(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        // The program path comes from the test parameter, so a test body names only arguments and
        // environment.
        return runProgram(launch(GetParam().path, std::move(args), std::move(env)));
    }
};

TEST_P(DumpProgramTest, DefaultRigGivesFiftyImageLinesInReadAndSensorOrder)
{
    const ProgramEnd end = run({});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(end.err, "");
    const std::vector<std::string> lines = linesOf(end.out);
    // Must stop the test here: the next lines index the two device lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 devices found");
    EXPECT_EQ(lines[1], "device[0]: cid = sim0:vorlin6kq2v418");
    const std::vector<ImageLine> images = imageLines(lines, 2);
    ASSERT_EQ(images.size(), 50u);
    for (size_t i = 0; i < images.size(); ++i) {
        const ImageLine& image = images[i];
        EXPECT_EQ(image.read, static_cast<int>(i / 5));
        EXPECT_EQ(image.sensor, static_cast<int>(i % 5));
        EXPECT_EQ(image.format, GetParam().formatOnColour);
        EXPECT_EQ(image.width, 752);
        EXPECT_EQ(image.height, 480);
        // Five lines back is the same sensor in the previous read. The first read has no
        // predecessor, and i - 5 would wrap around as i is unsigned.
        if (i >= 5) {
            EXPECT_GT(image.timeNs, images[i - 5].timeNs) << "time advances from read to read";
            EXPECT_GT(image.index, images[i - 5].index) << "frame sets are counted";
        }
    }

    // The calls and releases, in order, with nothing left behind.
    std::vector<std::string> expected = {"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraOpenDevice",
                                         "kyvraGetDeviceValuei", "kyvraAlloc", "kyvraAlloc"};
    // Both allocations come before the loop and are reused by every read. The five images of a
    // read are freed before the next read starts.
    for (int r = 0; r < 10; ++r) {
        expected.push_back("kyvraDeviceReadData");
        expected.insert(expected.end(), 5, "kyvraFreeImage");
    }
    // Releases run in the reverse order of acquiring: buffers, device, device list, library. The
    // comparison is exact, so an added or moved library call in either program must be reflected
    // here.
    expected.insert(expected.end(), {"kyvraFree", "kyvraFree", "kyvraCloseDevice", "kyvraFreeDeviceList", "kyvraShutdown"});
    EXPECT_EQ(traceOperations(), expected);
    EXPECT_EQ(unreleasedAtExit(), 0);
    const std::string types = GetParam().typeBase == 16 ? "types=16,17,18,19,20" : "types=1,2,3,4,5";
    for (const std::string& line : traceLines()) {
        // rfind with position 0 tests for a prefix; other calls carry no types or flags to check.
        if (line.rfind("kyvraDeviceReadData", 0) == 0) {
            EXPECT_NE(line.find(types), std::string::npos) << line;
            EXPECT_NE(line.find("flags=1"), std::string::npos) << line;
        }
    }
}

TEST_P(DumpProgramTest, ArgumentSelectsTheDeviceAsAtoiReadsIt)
{
    // Device 0 has one sensor, device 1 two: the image lines tell them apart.
    const std::string rigs = rigFile("colour", kColourRigOneSensor) + "," + rigFile("mono", kMonoRigTwoSensors);
    struct Case {
        const char* argument;
        size_t imageLines;
    };
    // atoi gives 0 for "abc", and 1 for "1x" and " +1", as it skips leading space and stops at the
    // first non-digit. Ten reads then give 10 lines for the one-sensor device 0 and 20 for the
    // two-sensor device 1.
    for (const Case& c : {Case{"abc", 10}, Case{"1x", 20}, Case{" +1", 20}, Case{"0", 10}}) {
        const ProgramEnd end = run({c.argument}, {{"MORVEX_SIM_RIGS", rigs}});
        ASSERT_TRUE(end.exited(0)) << c.argument << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "2 devices found");
        EXPECT_EQ(lines[1], "device[0]: cid = sim0:colourtest1");
        EXPECT_EQ(lines[2], "device[1]: cid = sim1:monotest2");
        EXPECT_EQ(imageLines(lines, 3).size(), c.imageLines) << c.argument;
    }
}

TEST_P(DumpProgramTest, IndexOutOfRangeListsDevicesThenReleasesEverything)
{
    struct Case {
        std::vector<std::string> args;
        std::string rigs;
        std::string out;
        std::string err;
    };
    // The list is printed before the index is checked, so a wrong index still shows the user which
    // devices there are.
    const std::string listed = "2 devices found\ndevice[0]: cid = sim0:vorlin6kq2v418\ndevice[1]: cid = sim1:vorlins6kq2v418\n";
    const Case cases[] = {
        {{"-1"}, "vorlin6kq2v418,vorlins6kq2v418", listed, "device index -1 out of range\n"},
        {{"2"}, "vorlin6kq2v418,vorlins6kq2v418", listed, "device index 2 out of range\n"},
        {{}, "", "0 devices found\n", "device index 0 out of range\n"},
    };
    for (const Case& c : cases) {
        // The whole call list is compared below, so the trace of the previous case must be gone
        // first.
        std::filesystem::remove(tracePath());
        const ProgramEnd end = run(c.args, {{"MORVEX_SIM_RIGS", c.rigs}});
        EXPECT_TRUE(end.exited(1)) << end.describe();
        EXPECT_EQ(end.out, c.out);
        EXPECT_EQ(end.err, c.err);
        // No kyvraOpenDevice: the index is refused before any device is opened. The third case
        // passes no argument, so index 0 is used and fails because there are no devices.
        EXPECT_EQ(traceOperations(), (std::vector<std::string>{"kyvraInitialize", "kyvraEnumerateDeviceList",
                                                               "kyvraFreeDeviceList", "kyvraShutdown"}));
        EXPECT_EQ(unreleasedAtExit(), 0) << "the device list is released before the library shuts down";
    }
}

TEST_P(DumpProgramTest, RigWithoutSensorsReadsTenEmptyFrameSets)
{
    const ProgramEnd end = run({}, {{"MORVEX_SIM_RIGS", rigFile("zero", kRigWithoutSensors)}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(end.out, "1 devices found\ndevice[0]: cid = sim0:zerotest0\n");
    // The number of reads does not depend on the number of sensors: ten reads are made although
    // none yields an image line.
    EXPECT_EQ(countOf(traceOperations(), "kyvraDeviceReadData"), 10);
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_P(DumpProgramTest, LibraryFailuresEndInTheReporterWithTheStatusNumber)
{
    struct Case {
        const char* rule;
        size_t linesBefore; // standard output lines printed before the failure
        std::string err;
    };
    // The second allocation holds one record pointer per sensor: its size is
    // that of a pointer of the target the programs are built for.
    const std::string recordPointers = std::to_string(5 * sizeof(void*));
    // A rule gives a call and the status it fails with; @3 picks the third call. Two reads of 5
    // sensors are printed by then, so 2 device lines + 2 * 5 = 12. The first allocation is 5 * 4 =
    // 20 bytes, the second 5 pointers, 40 bytes where a pointer has 8.
    const Case cases[] = {
        {"kyvraInitialize=5", 0, "Kyvra API Error: 5\n"},
        {"kyvraEnumerateDeviceList=7", 0, "Kyvra API Error: 7\n"},
        {"kyvraOpenDevice=8", 2, "Kyvra API Error: 8\n"},
        {"kyvraDeviceReadData=13", 2, "Kyvra API Error: 13\n"},
        {"kyvraDeviceReadData@3=6", 12, "Kyvra API Error: 6\n"},
        {"kyvraAlloc@1=0", 2, "kyvraAlloc failed for 20 bytes\n"},
        {"kyvraAlloc@2=0", 2, "kyvraAlloc failed for " + recordPointers + " bytes\n"},
    };
    for (const Case& c : cases) {
        const ProgramEnd end = run({}, {{"MORVEX_SIM_FAIL", c.rule}});
        // These failures abort instead of exiting with a status. Lines of finished reads must
        // still reach standard output, which the line count checks.
        EXPECT_TRUE(end.aborted()) << c.rule << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.out).size(), c.linesBefore) << c.rule;
        EXPECT_EQ(end.err, c.err) << c.rule;
    }
}

TEST_P(DumpProgramTest, FailedSensorCountQueryEndsInTheReporterBeforeAnyRead)
{
    struct Case {
        const char* rule;
        std::string err;
    };
    // Out of memory (status 10) ends the program otherwise: see below.
    const Case cases[] = {
        {"kyvraGetDeviceValuei#7=9", "Kyvra API Error: 9\n"},
        {"kyvraGetDeviceValuei#7@1=2", "Kyvra API Error: 2\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(tracePath());
        const ProgramEnd end = run({}, {{"MORVEX_SIM_FAIL", c.rule}});
        EXPECT_TRUE(end.aborted()) << c.rule << "\n" << end.describe();
        // The device is open and listed by now, hence two lines.
        EXPECT_EQ(linesOf(end.out).size(), 2u) << c.rule << ": the device lines, no image line";
        EXPECT_EQ(end.err, c.err) << c.rule;
        const std::vector<std::string> operations = traceOperations();
        // A single query, so a failure is not retried.
        EXPECT_EQ(countOf(operations, "kyvraGetDeviceValuei"), 1) << c.rule;
        EXPECT_EQ(countOf(operations, "kyvraAlloc"), 0) << c.rule << ": nothing is allocated for a failed count";
        EXPECT_EQ(countOf(operations, "kyvraDeviceReadData"), 0) << c.rule;
    }
}

TEST_P(DumpProgramTest, LibraryOutOfMemoryEndsWithExitFiveAndEverythingReleased)
{
    // However the library ran out (its boundary turns each into status 10),
    // the dump ends as it does when the program itself runs out: one line,
    // exit status 5, and what it holds released on the way out.
    struct Case {
        const char* rule;
        size_t linesBefore; // standard output lines printed before the failure
        // The failing call is counted too: a failure on the third read means 3 reads.
        int countQueries, allocations, reads;
    };
    // Failing at the count query leaves nothing allocated, and failing to open leaves not even a
    // query. Both read cases come after the two allocations. The third prints two whole reads
    // first, 2 + 2 * 5 = 12 lines; the fourth fails on the first read and prints only the device
    // lines.
    const Case cases[] = {
        {"kyvraGetDeviceValuei#7=bad_alloc", 2, 1, 0, 0},
        {"kyvraOpenDevice=no_thread", 2, 0, 0, 0},
        {"kyvraDeviceReadData@3=opencv_no_memory", 12, 1, 2, 3},
        {"kyvraDeviceReadData@1=10", 2, 1, 2, 1},
    };
    // The two programs word this line differently, "raw" for the one with type base 16 and
    // "processed" for the other.
    const std::string line = std::string("Out of memory while reading the ") +
                             (GetParam().typeBase == kSensorDump.typeBase ? "raw" : "processed") + " images\n";
    for (const Case& c : cases) {
        std::filesystem::remove(tracePath());
        const ProgramEnd end = run({}, {{"MORVEX_SIM_FAIL", c.rule}});
        // An ordinary exit, unlike the abort on other statuses, is what lets the releases below
        // take place.
        EXPECT_TRUE(end.exited(5)) << c.rule << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.out).size(), c.linesBefore) << c.rule;
        EXPECT_EQ(end.err, line) << c.rule;
        const std::vector<std::string> operations = traceOperations();
        EXPECT_EQ(countOf(operations, "kyvraGetDeviceValuei"), c.countQueries) << c.rule;
        EXPECT_EQ(countOf(operations, "kyvraAlloc"), c.allocations) << c.rule;
        // Frees must equal allocations in every case, including those where both are zero.
        EXPECT_EQ(countOf(operations, "kyvraFree"), c.allocations) << c.rule;
        EXPECT_EQ(countOf(operations, "kyvraDeviceReadData"), c.reads) << c.rule;
        // Shutdown is expected even when opening the device failed, as the library was already
        // initialised.
        EXPECT_EQ(countOf(operations, "kyvraShutdown"), 1) << c.rule;
        EXPECT_EQ(unreleasedAtExit(), 0) << c.rule;
    }
}

TEST_P(DumpProgramTest, PacedRigIsReadWholeAtSlowAndFastRates)
{
    // A read waits for the rig's next frame set as a camera's does, so ten
    // reads succeed at any rate; at 5 frame sets a second each waits 200 ms.
    const std::string rigs = rigFile("mono", kMonoRigTwoSensors);
    for (const char* fps : {"5", "1000"}) {
        std::filesystem::remove(tracePath());
        const ProgramEnd end = run({}, {{"MORVEX_SIM_RIGS", rigs}, {"MORVEX_SIM_FPS", fps}});
        ASSERT_TRUE(end.exited(0)) << fps << "\n" << end.describe();
        EXPECT_EQ(end.err, "") << fps;
        // Image lines start after the count line and the single device line.
        const std::vector<ImageLine> images = imageLines(linesOf(end.out), 2);
        ASSERT_EQ(images.size(), 20u) << fps;
        // Steps over sensor 0 of each read, two lines apart, since the rig has two sensors. An
        // index that stood still would mean the same frame set was delivered twice.
        for (size_t i = 2; i < images.size(); i += 2)
            EXPECT_GT(images[i].index, images[i - 2].index) << fps << ": every read a new frame set";
        int reads = 0;
        for (const std::string& line : traceLines()) {
            if (line.rfind("kyvraDeviceReadData", 0) == 0) {
                ++reads;
                // Each read must itself return status 0, so a read that failed and was repeated
                // shows up here, even if 20 lines were printed.
                EXPECT_NE(line.find(" -> 0 "), std::string::npos) << fps << ": " << line;
            }
        }
        EXPECT_EQ(reads, 10) << fps;
    }
}

TEST_P(DumpProgramTest, ASettingTheLibraryCannotTakeIsNamedByTheLibraryOnce)
{
    // The program's reporter prints the status number only; the library
    // itself names the setting, once, when kyvraInitialize reads it.
    const std::string noFrames = (files.path() / "no-frames").string();
    // A directory with device_info but no frame files, for the last case: it looks like a
    // recording but has nothing to replay.
    std::filesystem::create_directories(noFrames);
    {
        // The inner scope closes the stream, so the text is on disk before a program reads it.
        std::ofstream info(noFrames + "/device_info");
        info << kMonoRigTwoSensors;
    }
    struct Case {
        const char* variable;
        std::string value;
        std::string libraryLine;
        std::string reporterLine;
    };
    const std::string prefix = "libmorvex (stand-in): ";
    // Lines ending in ": " are only the start of the expected message; the reason after them is
    // left open. Those for MORVEX_SIM_FPS are given in full. A bad rig or recording ends with
    // status 11, the other settings with 20.
    const Case cases[] = {
        {"MORVEX_SIM_FPS", "abc", prefix + "MORVEX_SIM_FPS=abc is not a number from 0 to 10000", "Kyvra API Error: 20"},
        {"MORVEX_SIM_FPS", "10001", prefix + "MORVEX_SIM_FPS=10001 is not a number from 0 to 10000",
         "Kyvra API Error: 20"},
        {"MORVEX_SIM_FPS", "-1", prefix + "MORVEX_SIM_FPS=-1 is not a number from 0 to 10000", "Kyvra API Error: 20"},
        {"MORVEX_SIM_INDEX", "x", prefix + "MORVEX_SIM_INDEX 'x': ", "Kyvra API Error: 20"},
        {"MORVEX_SIM_DROP", "0", prefix + "MORVEX_SIM_DROP '0': ", "Kyvra API Error: 20"},
        {"MORVEX_SIM_FAIL", "kyvraNothing=3", prefix + "MORVEX_SIM_FAIL rule 1 'kyvraNothing=3': ", "Kyvra API Error: 20"},
        {"MORVEX_SIM_PHOTOMETRY", "gains=0", prefix + "MORVEX_SIM_PHOTOMETRY 'gains=0': ", "Kyvra API Error: 20"},
        {"MORVEX_SIM_TRACE", "/nonexistent-dir/trace", prefix + "MORVEX_SIM_TRACE '/nonexistent-dir/trace': ",
         "Kyvra API Error: 20"},
        {"MORVEX_SIM_RIGS", "no-such-rig", prefix + "MORVEX_SIM_RIGS: 'no-such-rig' is neither ", "Kyvra API Error: 11"},
        {"MORVEX_SIM_RIGS", noFrames, prefix + "MORVEX_SIM_RIGS: recording '" + noFrames + "': ",
         "Kyvra API Error: 11"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.variable) + "=" + c.value;
        // One variable is set per run, so the message can only be about that one.
        const ProgramEnd end = run({}, {{c.variable, c.value}});
        EXPECT_TRUE(end.aborted()) << what << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.err);
        // Exactly two lines: more would mean the setting was named twice, fewer that the library
        // or the reporter stayed silent. It also guards the indexing below, and a failure ends the
        // whole test, not just this case.
        ASSERT_EQ(lines.size(), 2u) << what << "\n" << end.err;
        // substr cuts the line to the expected length; a shorter line is taken whole and fails the
        // comparison without throwing.
        EXPECT_EQ(lines[0].substr(0, c.libraryLine.size()), c.libraryLine) << what;
        EXPECT_GT(lines[0].size(), prefix.size() + what.size() / 2) << what << ": the line says what is wrong";
        EXPECT_EQ(lines[1], c.reporterLine) << what;
    }
}

// Registers every test above for both programs; without it none of them would run.
INSTANTIATE_TEST_SUITE_P(BothPrograms, DumpProgramTest, testing::Values(kSensorDump, kFrameDump),
                         [](const testing::TestParamInfo<DumpProgram>& info) {
                             // Names the runs after the program, as in .../sensor_dump, where the
                             // default would be the bare numbers 0 and 1. Names must differ within
                             // a suite, so a third program needs a name of its own here.
                             return info.param.typeBase == 16 ? std::string("sensor_dump") : std::string("frame_dump");
                         });

} // namespace
