// rig_capture end to end against the stand-in library: messages, files,
// the graceful stop, write failures and the early exits.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"

namespace {

// Runs the capture program in the fixture's working directory. The signal reaches a program that
// goes on capturing, so more frame sets than asked for may be complete by the time it stops; the
// tests therefore take the real number from its messages and derive the expected output from that.
class RigCaptureTest : public ProgramTest {
protected:
    Launch capture(std::vector<std::string> args, std::map<std::string, std::string> env)
    {
        return launch(RIG_CAPTURE, std::move(args), std::move(env));
    }

    // Captures until frame set `frames` was announced, then sends `signal`.
    ProgramEnd captureUntil(int frames, int signal, std::map<std::string, std::string> env)
    {
        RunningProgram program(capture({}, std::move(env)));
        // The line end in the searched text keeps "Captured frame: 1" from matching "Captured
        // frame: 10". A miss is only an EXPECT, so the program is still signalled and its end is
        // still reported.
        EXPECT_TRUE(program.waitForErr("Captured frame: " + std::to_string(frames) + "\n")) << program.err();
        program.sendSignal(signal);
        return program.wait();
    }
};

TEST_F(RigCaptureTest, StopSignalEndsAfterACompleteFrameSet)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (int signal : {SIGINT, SIGTERM}) {
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            std::filesystem::remove_all(entry.path());
        std::filesystem::remove(tracePath());
        const ProgramEnd end = captureUntil(3, signal, {{"MORVEX_SIM_RIGS", rig}});
        ASSERT_TRUE(end.exited(0)) << "signal " << signal << "\n" << end.describe();
        const int frames = capturedFrameSets(end.err);
        ASSERT_GE(frames, 3) << end.err;

        std::vector<std::string> expected = captureMessages("sim0:monotest2", frames, 2);
        // Every read got the next frame set: none missed.
        expected.push_back("Captured " + std::to_string(frames) + " frame sets, 0 missed");
        EXPECT_EQ(linesOf(end.err), expected);
        EXPECT_EQ(end.out, "");

        const auto recorded = rawFramesIn(work.path());
        ASSERT_EQ(recorded.size(), static_cast<size_t>(frames));
        for (const auto& [frame, sensors] : recorded)
            EXPECT_EQ(sensors, (std::set<int>{0, 1})) << "frame set " << frame;
        EXPECT_EQ(recorded.rbegin()->first, frames);
        EXPECT_TRUE(otherFilesIn(work.path()).empty());
        EXPECT_EQ(readFile(work.path() / "device_info"), kMonoRigTwoSensors);
        // Every file has its line, and its bytes are what the line says.
        EXPECT_EQ(checksumProblemsIn(work.path(), true), std::vector<std::string>{});

        // Each record is released right after its file, and everything at the end.
        const std::vector<std::string> operations = traceOperations();
        EXPECT_EQ(countOf(operations, "kyvraFreeImage"), 2 * frames);
        ASSERT_GE(operations.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()),
                  (std::vector<std::string>{"kyvraCloseDevice", "kyvraFreeDeviceList", "kyvraShutdown"}));
        EXPECT_EQ(unreleasedAtExit(), 0);
    }
}

TEST_F(RigCaptureTest, CallsFollowTheCaptureOrder)
{
    SKIP_UNLESS_REAL_KERNEL();
    const ProgramEnd end = captureUntil(2, SIGINT, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::vector<std::string> operations = traceOperations();
    const std::vector<std::string> start = {"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraOpenDevice",
                                            "kyvraGetDeviceValues", "kyvraGetDeviceValues"};
    ASSERT_GE(operations.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(operations.begin(), operations.begin() + 5), start);
    // After device_info's queries: the sensor count, then read, free, free, ...
    size_t firstRead = 0;
    while (firstRead < operations.size() && operations[firstRead] != "kyvraDeviceReadData")
        ++firstRead;
    ASSERT_LT(firstRead, operations.size());
    EXPECT_EQ(operations[firstRead - 1], "kyvraGetDeviceValuei");
    for (size_t i = firstRead; i + 3 < operations.size(); i += 3) {
        EXPECT_EQ(operations[i], "kyvraDeviceReadData") << i;
        EXPECT_EQ(operations[i + 1], "kyvraFreeImage") << i;
        EXPECT_EQ(operations[i + 2], "kyvraFreeImage") << i;
    }
    for (const std::string& line : traceLines()) {
        if (line.rfind("kyvraDeviceReadData", 0) == 0) {
            EXPECT_NE(line.find("types=16,17 "), std::string::npos) << line;
        }
    }
}

TEST_F(RigCaptureTest, DeviceInfoReproducesTheRigFile)
{
    SKIP_UNLESS_REAL_KERNEL();
    for (const char* rig : {kMonoRigTwoSensors, kColourRigOneSensor}) {
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            std::filesystem::remove_all(entry.path());
        const ProgramEnd end = captureUntil(1, SIGINT, {{"MORVEX_SIM_RIGS", rigFile("rig", rig)}});
        ASSERT_TRUE(end.exited(0)) << end.describe();
        EXPECT_EQ(readFile(work.path() / "device_info"), rig);
    }
}

TEST_F(RigCaptureTest, ReadsThatDeliverNothingAreRetriedSilently)
{
    SKIP_UNLESS_REAL_KERNEL();
    const ProgramEnd end = captureUntil(4, SIGINT, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)},
                                                    {"MORVEX_SIM_FAIL", "kyvraDeviceReadData@2-3=6"}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const int frames = capturedFrameSets(end.err);
    std::vector<std::string> expected = captureMessages("sim0:monotest2", frames, 2);
    // A read that delivers nothing takes no frame set: none missed.
    expected.push_back("Captured " + std::to_string(frames) + " frame sets, 0 missed");
    EXPECT_EQ(linesOf(end.err), expected);
    EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames));
    EXPECT_EQ(countOf(traceOperations(), "kyvraDeviceReadData"), frames + 2);
}

TEST_F(RigCaptureTest, StopIsNoticedWhileReadsDeliverNothing)
{
    SKIP_UNLESS_REAL_KERNEL();
    RunningProgram program(capture({}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)},
                                        {"MORVEX_SIM_FAIL", "kyvraDeviceReadData@2-100000000=6"}}));
    ASSERT_TRUE(program.waitForErr("Writing Frame-000001-RAW_IMAGE1.bmp\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    program.sendSignal(SIGTERM);
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(linesOf(end.err).back(), "Captured 1 frame sets");
}

TEST_F(RigCaptureTest, RigWithoutSensorsCountsFrameSetsAndWritesNoFile)
{
    SKIP_UNLESS_REAL_KERNEL();
    const ProgramEnd end = captureUntil(5, SIGINT, {{"MORVEX_SIM_RIGS", rigFile("zero", kRigWithoutSensors)}});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const int frames = capturedFrameSets(end.err);
    std::vector<std::string> expected = captureMessages("sim0:zerotest0", frames, 0);
    expected.push_back("Captured " + std::to_string(frames) + " frame sets");
    EXPECT_EQ(linesOf(end.err), expected);
    EXPECT_TRUE(rawFramesIn(work.path()).empty());
    EXPECT_EQ(readFile(work.path() / "device_info"), kRigWithoutSensors);
}

TEST_F(RigCaptureTest, ArgumentSelectsTheDeviceAsAtoiReadsIt)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string rigs = rigFile("mono", kMonoRigTwoSensors) + "," + rigFile("zero", kRigWithoutSensors);
    struct Case {
        const char* argument;
        const char* deviceInfo;
    };
    for (const Case& c : {Case{"abc", kMonoRigTwoSensors}, Case{"1x", kRigWithoutSensors}}) {
        emptyWorkingDirectory();
        RunningProgram program(capture({c.argument}, {{"MORVEX_SIM_RIGS", rigs}}));
        ASSERT_TRUE(program.waitForErr("Captured frame: 1\n")) << program.err();
        program.sendSignal(SIGINT);
        const ProgramEnd end = program.wait();
        ASSERT_TRUE(end.exited(0)) << end.describe();
        EXPECT_EQ(readFile(work.path() / "device_info"), c.deviceInfo) << c.argument;
    }
}

// The index is checked after the devices are listed and before one is opened. Both ends of the
// range are covered, and so is the default index 0 when no device is found.
TEST_F(RigCaptureTest, IndexOutOfRangeReleasesEverythingInOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::string rigs;
        std::vector<std::string> err;
    };
    const Case cases[] = {
        {{"1"}, "vorlin6kq2v418", {"1 devices found", "device[0]: cid = sim0:vorlin6kq2v418", "device index 1 out of range"}},
        {{"-1"}, "vorlin6kq2v418", {"1 devices found", "device[0]: cid = sim0:vorlin6kq2v418", "device index -1 out of range"}},
        {{}, "", {"0 devices found", "device index 0 out of range"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(tracePath());
        const ProgramEnd end = runProgram(capture(c.args, {{"MORVEX_SIM_RIGS", c.rigs}}));
        EXPECT_TRUE(end.exited(1)) << end.describe();
        EXPECT_EQ(linesOf(end.err), c.err);
        EXPECT_FALSE(std::filesystem::exists(work.path() / "device_info"));
        // The whole trace is compared: no device is opened, so none is closed, yet the list and
        // the library are still released.
        EXPECT_EQ(traceOperations(), (std::vector<std::string>{"kyvraInitialize", "kyvraEnumerateDeviceList",
                                                               "kyvraFreeDeviceList", "kyvraShutdown"}));
        EXPECT_EQ(unreleasedAtExit(), 0) << "the device list is released before the library shuts down";
    }
}

TEST_F(RigCaptureTest, DeviceInfoThatCannotBeWrittenWholeEndsBeforeAnyReadAndLeavesNothing)
{
    struct Case {
        const char* what;
        long fileSizeLimit;  // a full disk: device_info is several hundred bytes
        bool readOnlyDirectory;
    };
    const Case cases[] = {
        {"full disk", 100, false},
        {"read-only directory", 0, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(tracePath());
        Launch run = capture({}, {});
        // The value 0 sets no limit, so in the second case only the directory's permissions can
        // make the write fail.
        run.fileSizeLimit = c.fileSizeLimit;
        if (c.readOnlyDirectory) {
            std::filesystem::permissions(work.path(), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
            run.unprivileged = true; // root would write anyway
            run.env.erase("MORVEX_SIM_TRACE"); // nobody may write nothing of the test's
        }
        const ProgramEnd end = runProgram(run);
        // Write permission comes back before the checks, so nothing that later has to change the
        // directory is held up by it.
        std::filesystem::permissions(work.path(), std::filesystem::perms::owner_all);
        EXPECT_TRUE(end.exited(1)) << c.what << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.err), (std::vector<std::string>{"1 devices found", "device[0]: cid = sim0:vorlin6kq2v418",
                                                              "failed to open device_info file"}))
            << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(work.path())) << c.what << ": no device_info, torn or temporary";
        // The trace outgrows the limit; what it holds shows no read.
        EXPECT_EQ(countOf(traceOperations(), "kyvraDeviceReadData"), 0) << c.what;
    }
}

TEST_F(RigCaptureTest, FrameFileThatCannotBeWrittenStopsWithStatusThree)
{
    // device_info and the call trace fit under the limit, a frame file of
    // the wide rig (1.44 MB) does not: the first frame file fails as on a
    // full disk. The reader does not wait for the first files, so it may
    // have read on before the failure was known; a queue of 4 MB (two frame
    // sets) keeps that, and so the trace, short. Without a free-space limit
    // (--min-free=0), as a disk that fills up goes on until a write fails.
    Launch full = capture({"--min-free=0"},
                          {{"MORVEX_SIM_RIGS", rigFile("wide", kWideRigOneSensor)}, {"RIG_CAPTURE_QUEUE_MB", "4"}});
    full.fileSizeLimit = 100000;
    const ProgramEnd end = runProgram(full);
    EXPECT_TRUE(end.exited(3)) << end.describe();
    std::vector<std::string> expected = captureMessages("sim0:widetest1", 1, 1);
    expected.push_back("Failed to write image Frame-000001-RAW_IMAGE0.bmp: File too large");
    // A reader that got that far ahead filled the small queue first and
    // said so, before the failure: a line of its own, not part of the case.
    std::vector<std::string> lines = linesOf(end.err);
    const auto queueFull = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        const std::string tail = " frame sets waiting";
        return line.rfind("Writing cannot keep up: ", 0) == 0 && line.size() > tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
    if (queueFull != lines.end() && queueFull + 2 == lines.end())
        lines.erase(queueFull);
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(rawFramesIn(work.path()).empty());
    EXPECT_TRUE(otherFilesIn(work.path()).empty()) << "the temporary file is removed";
    EXPECT_EQ(readFile(work.path() / "device_info"), kWideRigOneSensor);
    // Every record read was released, those read after the failed one too.
    const std::vector<std::string> operations = traceOperations();
    const int reads = countOf(operations, "kyvraDeviceReadData");
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 4) << "no more than the queue holds, and the frame set in hand";
    EXPECT_EQ(countOf(operations, "kyvraFreeImage"), reads);
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(RigCaptureTest, FrameFileBlockedLaterKeepsTheCompleteFrameSets)
{
    // A directory under the final name of sensor 1 in frame set 2 makes
    // its rename fail.
    std::filesystem::create_directories(work.path() / "Frame-000002-RAW_IMAGE1.bmp" / "occupied");
    // No signal is sent: the program has to end by itself when the write fails.
    const ProgramEnd end = runProgram(capture({}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}}));
    EXPECT_TRUE(end.exited(3)) << end.describe();
    // Both files of frame set 2 are announced before the failure is reported, so the expected
    // messages cover two full sets although the second one stays incomplete.
    std::vector<std::string> expected = captureMessages("sim0:monotest2", 2, 2);
    expected.push_back("Failed to write image Frame-000002-RAW_IMAGE1.bmp: Is a directory");
    EXPECT_EQ(linesOf(end.err), expected);
    EXPECT_EQ(rawFramesIn(work.path())[1], (std::set<int>{0, 1}));
    EXPECT_EQ(otherFilesIn(work.path()), std::vector<std::string>{}) << "no temporary file stays";
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(RigCaptureTest, LibraryFailuresEndInTheLongReporter)
{
    struct Case {
        const char* rule;
        size_t messagesBefore;
        int status;
    };
    const Case cases[] = {
        {"kyvraInitialize=3", 0, 3},
        {"kyvraEnumerateDeviceList=4", 0, 4},
        {"kyvraOpenDevice=5", 2, 5},
        {"kyvraGetDeviceValues#80=7", 2, 7},
        {"kyvraGetDeviceValuei#74=8", 2, 8},
        {"kyvraGetDeviceValuerv#58=9", 2, 9},
        {"kyvraGetDeviceValuei@13=2", 2, 2}, // the sensor count query after device_info's twelve
        {"kyvraDeviceReadData@2=11", 5, 11},
    };
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        std::filesystem::remove(tracePath());
        const ProgramEnd end = runProgram(capture({}, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_FAIL", c.rule}}));
        EXPECT_TRUE(end.aborted()) << c.rule << "\n" << end.describe();
        // The text is asked for once, for the failed status, into 1024 bytes.
        std::vector<std::string> textRequests;
        for (const std::string& line : traceLines())
            if (line.rfind("kyvraGetErrorString ", 0) == 0)
                textRequests.push_back(line.substr(0, line.find(" ->")));
        EXPECT_EQ(textRequests, std::vector<std::string>{"kyvraGetErrorString status=" + std::to_string(c.status) +
                                                         " size=1024"})
            << c.rule;
        const std::vector<std::string> lines = linesOf(end.err);
        ASSERT_EQ(lines.size(), c.messagesBefore + 1) << c.rule << "\n" << end.err;
        const std::string& last = lines.back();
        const std::string tail = " (" + std::to_string(c.status) + ")";
        EXPECT_EQ(last.rfind("Kyvra API Error: ", 0), 0u) << last;
        EXPECT_GT(last.size(), 17 + tail.size()) << "the library's text is in the line: " << last;
        EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
    }
}

TEST_F(RigCaptureTest, LibraryOutOfMemoryEndsWithExitFiveAndTheFrameSetsReadWritten)
{
    // However the library ran out, its status 10 ends the capture as running
    // out in rig_capture itself does: the frame sets read before are written
    // whole, then "Out of memory while capturing" and exit status 5.
    struct Case {
        const char* rule;
        size_t frameSets; // read before the failure
    };
    const Case cases[] = {
        {"kyvraGetDeviceValuei@13=10", 0}, // the sensor count query after device_info's twelve
        {"kyvraGetDeviceValuerv#58=opencv_no_memory", 0},
        {"kyvraDeviceReadData@1=bad_alloc", 0},
        {"kyvraDeviceReadData@2=no_thread", 1},
        {"kyvraDeviceReadData@4=opencv_no_memory", 3},
    };
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        const ProgramEnd end = runProgram(capture({}, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_FAIL", c.rule}}));
        EXPECT_TRUE(end.exited(5)) << c.rule << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.err);
        ASSERT_FALSE(lines.empty()) << c.rule;
        EXPECT_EQ(lines.back(), "Out of memory while capturing") << c.rule << "\n" << end.err;
        EXPECT_EQ(rawFramesIn(work.path()).size(), c.frameSets) << c.rule;
        for (const auto& frameSet : rawFramesIn(work.path()))
            EXPECT_EQ(frameSet.second, (std::set<int>{0, 1})) << c.rule;
        EXPECT_EQ(otherFilesIn(work.path()), std::vector<std::string>{}) << c.rule << ": no temporary file stays";
    }
}

} // namespace
