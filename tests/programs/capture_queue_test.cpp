// rig_capture's queue between reading and writing: a stop or a failed write
// with frame sets still waiting, the bound on what waits, the lines that say
// when writing falls behind and catches up, and the free space warning.
// Writing is held up through the test build's write gate
// (RIG_CAPTURE_TEST_WRITE_GATE), never by timing.
#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace {

// The mono test rig: two sensors of 64 x 48, 6144 bytes a frame set. With
// the gate closed a queue of 1 MB holds 170 (frame sets 1 to 170), and the
// 171st is in the reader's hand when it finds the queue full.
constexpr int kFrameSetsInOneMegabyte = 170;

class CaptureQueueTest : public ProgramTest {
protected:
    std::filesystem::path gate() const { return files.path() / "gate"; }
    void closeGate() { writeFile(gate(), "closed"); }
    void openGate() { std::filesystem::remove(gate()); }

    Launch gatedCapture(std::map<std::string, std::string> env)
    {
        env["RIG_CAPTURE_TEST_WRITE_GATE"] = gate().string();
        return launch(RIG_CAPTURE, {}, std::move(env));
    }

    std::string monoRig() { return rigFile("mono", kMonoRigTwoSensors); }

    // The lines of frame sets 1 to `frames` of the mono rig, with the
    // "cannot keep up" line where a held-up writer lets it come: after the
    // lines that need no file written, up to the first frame set's first
    // "Writing" line.
    std::vector<std::string> heldUpMessages(int frames, const std::string& behindLine)
    {
        std::vector<std::string> lines = captureMessages("sim0:monotest2", frames, 2);
        lines.insert(lines.begin() + 4, behindLine);
        return lines;
    }
};

std::string behind(int waiting)
{
    return "Writing cannot keep up: " + std::to_string(waiting) + " frame sets waiting";
}

TEST_F(CaptureQueueTest, StopWithFrameSetsWaitingWritesEveryOneThenCloses)
{
    SKIP_UNLESS_REAL_KERNEL();
    closeGate();
    RunningProgram program(gatedCapture({{"MORVEX_SIM_RIGS", monoRig()}, {"RIG_CAPTURE_QUEUE_MB", "1"}}));
    ASSERT_TRUE(program.waitForErr(behind(kFrameSetsInOneMegabyte) + "\n")) << program.err();
    program.sendSignal(SIGINT);
    openGate();
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();

    // The frame set in the reader's hand is written too.
    const int frames = kFrameSetsInOneMegabyte + 1;
    std::vector<std::string> expected = heldUpMessages(frames, behind(kFrameSetsInOneMegabyte));
    expected.push_back("Captured " + std::to_string(frames) + " frame sets, 0 missed");
    EXPECT_EQ(linesOf(end.err), expected);

    const auto recorded = rawFramesIn(work.path());
    ASSERT_EQ(recorded.size(), static_cast<size_t>(frames));
    for (const auto& [frame, sensors] : recorded)
        EXPECT_EQ(sensors, (std::set<int>{0, 1})) << "frame set " << frame;
    EXPECT_TRUE(otherFilesIn(work.path()).empty());
    std::vector<FrameTimestamp> stamps;
    ASSERT_TRUE(readTimestamps((work.path() / kTimestampsFileName).string(), stamps));
    ASSERT_EQ(stamps.size(), static_cast<size_t>(2 * frames));
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i].frame, static_cast<int64_t>(i / 2 + 1)) << "line " << i;
        EXPECT_EQ(stamps[i].sensor, static_cast<int>(i % 2)) << "line " << i;
    }
    const std::vector<std::string> operations = traceOperations();
    EXPECT_EQ(countOf(operations, "kyvraDeviceReadData"), frames);
    EXPECT_EQ(countOf(operations, "kyvraFreeImage"), 2 * frames);
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(CaptureQueueTest, FailedWriteWithFrameSetsWaitingEndsEverything)
{
    // The rename of sensor 1's file of frame set 3 fails.
    std::filesystem::create_directories(work.path() / "Frame-000003-RAW_IMAGE1.bmp" / "occupied");
    closeGate();
    RunningProgram program(gatedCapture({{"MORVEX_SIM_RIGS", monoRig()}, {"RIG_CAPTURE_QUEUE_MB", "1"}}));
    ASSERT_TRUE(program.waitForErr(behind(kFrameSetsInOneMegabyte) + "\n")) << program.err();
    openGate();
    const ProgramEnd end = program.wait();
    EXPECT_TRUE(end.exited(3)) << end.describe();

    // Nothing after the failure: no later line, no closing line.
    std::vector<std::string> expected = heldUpMessages(3, behind(kFrameSetsInOneMegabyte));
    expected.push_back("Failed to write image Frame-000003-RAW_IMAGE1.bmp: Is a directory");
    EXPECT_EQ(linesOf(end.err), expected);

    // The files before it stay, none after it is there, and no temporary
    // file is left.
    auto recorded = rawFramesIn(work.path());
    EXPECT_EQ(recorded[1], (std::set<int>{0, 1}));
    EXPECT_EQ(recorded[2], (std::set<int>{0, 1}));
    EXPECT_TRUE(std::filesystem::is_regular_file(work.path() / rawFrameFileName(3, 0)));
    EXPECT_EQ(recorded.rbegin()->first, 3) << "no file of a later frame set";
    EXPECT_TRUE(otherFilesIn(work.path()).empty());
    std::vector<FrameTimestamp> stamps;
    ASSERT_TRUE(readTimestamps((work.path() / kTimestampsFileName).string(), stamps));
    EXPECT_EQ(stamps.size(), 5u) << "a line for every file there, and no other";

    // Every record read was released, the waiting ones long before.
    const std::vector<std::string> operations = traceOperations();
    const int reads = countOf(operations, "kyvraDeviceReadData");
    EXPECT_GE(reads, kFrameSetsInOneMegabyte + 1);
    EXPECT_EQ(countOf(operations, "kyvraFreeImage"), 2 * reads);
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(CaptureQueueTest, FullQueueHoldsTheReaderAndSaysWhenItHasDrained)
{
    SKIP_UNLESS_REAL_KERNEL();
    // The wide rig's frame set is 1.44 MB: with the gate closed a 4 MB queue
    // holds two, and the third is in the reader's hand. At two
    // frame sets a second the writers drain it between frame sets once the
    // gate opens; the frame sets the rig made meanwhile are missed, as on a
    // live rig.
    closeGate();
    RunningProgram program(gatedCapture({{"MORVEX_SIM_RIGS", rigFile("wide", kWideRigOneSensor)},
                                         {"RIG_CAPTURE_QUEUE_MB", "4"},
                                         {"MORVEX_SIM_FPS", "2"}}));
    ASSERT_TRUE(program.waitForErr(behind(2) + "\n")) << program.err();
    // The reader waits: whatever time passes, it reads no further frame set.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(successfulReads(), 3);
    openGate();
    ASSERT_TRUE(program.waitForErr("Writing has caught up\n")) << program.err();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();

    const std::vector<std::string> lines = linesOf(end.err);
    EXPECT_EQ(countOf(lines, behind(2)), 1);
    EXPECT_EQ(countOf(lines, "Writing has caught up"), 1);
    const int frames = capturedFrameSets(end.err);
    EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames));
    // The frame sets missed while the reader waited are counted, and each
    // has its "Missed" line.
    int missedInLines = 0;
    for (const std::string& line : lines)
        if (line.rfind("Missed ", 0) == 0)
            missedInLines += std::stoi(line.substr(7));
    EXPECT_GT(missedInLines, 0);
    EXPECT_EQ(lines.back(), "Captured " + std::to_string(frames) + " frame sets, " + std::to_string(missedInLines) +
                                " missed");
}

TEST_F(CaptureQueueTest, FreeSpaceBelowTheQueueBoundIsToldOnceWithoutAFreeSpaceLimit)
{
    SKIP_UNLESS_REAL_KERNEL();
    // Without a limit of its own (--min-free=0) the capture warns once that
    // it stops only when the disk is full; with its limit (the default) it
    // stops before, counting what waits, and the warning would be untrue.
    struct Case {
        std::vector<std::string> args;
        int warnings;
    };
    for (const Case& c : {Case{{"--min-free=0"}, 1}, Case{{}, 0}}) {
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            std::filesystem::remove_all(entry.path());
        // A queue of a petabyte is more than any test disk has free.
        RunningProgram program(launch(RIG_CAPTURE, c.args, {{"MORVEX_SIM_RIGS", monoRig()},
                                                            {"RIG_CAPTURE_QUEUE_MB", "1073741824"}}));
        ASSERT_TRUE(program.waitForErr("Captured frame: 3\n")) << program.err();
        program.sendSignal(SIGINT);
        const ProgramEnd end = program.wait();
        ASSERT_TRUE(end.exited(0)) << end.describe();
        std::vector<std::string> lines = linesOf(end.err);
        const std::string warning = "Less than 1 GB free: the capture stops when the disk is full";
        EXPECT_EQ(countOf(lines, warning), c.warnings) << end.err;
        lines.erase(std::remove(lines.begin(), lines.end(), warning), lines.end());
        const int frames = capturedFrameSets(end.err);
        std::vector<std::string> expected = captureMessages("sim0:monotest2", frames, 2);
        expected.push_back("Captured " + std::to_string(frames) + " frame sets, 0 missed");
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(CaptureQueueTest, WriteThatFailedBeforeAFailedReadIsWhatTheCaptureReports)
{
    // Sensor 1's file of frame set 1 cannot get its name, and the third read
    // fails. The write is held at the gate until the read has failed, so
    // the failed write is known only when the failed read is in hand.
    std::filesystem::create_directories(work.path() / "Frame-000001-RAW_IMAGE1.bmp" / "occupied");
    closeGate();
    RunningProgram program(gatedCapture({{"MORVEX_SIM_RIGS", monoRig()},
                                         {"MORVEX_SIM_FAIL", "kyvraDeviceReadData@3=1"}}));
    const auto readFailed = [this] {
        for (const std::string& line : traceLines())
            if (line.rfind("kyvraDeviceReadData ", 0) == 0 && line.find(" -> 1 ") != std::string::npos)
                return true;
        return false;
    };
    for (int waited = 0; !readFailed() && waited < 30000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(readFailed()) << program.err();
    openGate();
    const ProgramEnd end = program.wait();
    EXPECT_TRUE(end.exited(3)) << end.describe();
    std::vector<std::string> expected = captureMessages("sim0:monotest2", 1, 2);
    expected.push_back("Failed to write image Frame-000001-RAW_IMAGE1.bmp: Is a directory");
    EXPECT_EQ(linesOf(end.err), expected);
    EXPECT_TRUE(std::filesystem::is_regular_file(work.path() / rawFrameFileName(1, 0)));
    EXPECT_TRUE(otherFilesIn(work.path()).empty());
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(CaptureQueueTest, FrameSetLargerThanTheQueueSaysWritingCannotKeepUp)
{
    SKIP_UNLESS_REAL_KERNEL();
    // Two sensors of 1504 x 960: a frame set of 2.9 MB, more than a 1 MB
    // queue. The reader waits for the first image before it hands over the
    // second, with frame set 1 waiting; writing never catches up, since the
    // next frame set waits the same way.
    const std::string wideRig = std::string("widetest2 SN-W2\n") +
                                "0 2 1504 960 10 11 12 13 0 0 0 3000 0 1000 1\n\n" +
                                "0 0 0 0 0\n1000 0 752 0 1000 480 0 0 1\n1 0 0 0 1 0 0 0 1\n0 0 0\n\n" +
                                "0 0 0 0 0\n1000 0 752 0 1000 480 0 0 1\n1 0 0 0 1 0 0 0 1\n0 0 0\n\n";
    closeGate();
    RunningProgram program(gatedCapture({{"MORVEX_SIM_RIGS", rigFile("wide2", wideRig)},
                                         {"RIG_CAPTURE_QUEUE_MB", "1"},
                                         {"MORVEX_SIM_FPS", "20"}}));
    ASSERT_TRUE(program.waitForErr(behind(1) + "\n")) << program.err();
    EXPECT_EQ(successfulReads(), 1);
    openGate();
    ASSERT_TRUE(program.waitForErr("Captured frame: 3\n")) << program.err();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::vector<std::string> lines = linesOf(end.err);
    ASSERT_GE(lines.size(), 5u) << end.err;
    EXPECT_EQ(lines[4], behind(1)) << end.err; // while the second image waits for the first
    EXPECT_EQ(countOf(lines, behind(1)), 1) << end.err;
    EXPECT_EQ(countOf(lines, "Writing has caught up"), 0) << end.err;
    const int frames = capturedFrameSets(end.err);
    EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames));
    EXPECT_TRUE(otherFilesIn(work.path()).empty());
}

TEST_F(CaptureQueueTest, ThreadThatCannotStartIsTheGuardsLine)
{
    if (!addressSpaceLimitsApply())
        GTEST_SKIP() << "a sanitizer build or an emulator cannot run under an address space limit";
    // The capture's own threads; with --preview first the preview server's,
    // which starts before the rig is opened.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--preview=127.0.0.1:0"}}) {
        emptyWorkingDirectory();
        // Every thread would get a stack of 1 GB, more than the address space.
        Launch capture = launch(RIG_CAPTURE, args, {{"MORVEX_SIM_RIGS", monoRig()},
                                                    {"OPENCV_FOR_THREADS_NUM", "1"},
                                                    {"MALLOC_ARENA_MAX", "2"}});
        capture.addressSpaceLimit = 768L << 20;
        capture.stackLimit = 1L << 30;
        capture.timeout = std::chrono::seconds(60);
        const ProgramEnd end = runProgram(capture);
        EXPECT_TRUE(end.exited(5)) << end.describe();
        ASSERT_FALSE(end.errLines().empty()) << end.describe();
        EXPECT_EQ(end.errLines().back(), "Cannot start a thread while capturing: Resource temporarily unavailable");
        EXPECT_EQ(rawFramesIn(work.path()).size(), 0u);
    }
}

TEST_F(CaptureQueueTest, QueueSizeMustBeAWholeNumberOfMegabytes)
{
    for (const char* bad : {"", "0", "-1", "1.5", "12MB", " 5", "1073741825", "99999999999999999999999"}) {
        const ProgramEnd end = runProgram(launch(RIG_CAPTURE, {}, {{"RIG_CAPTURE_QUEUE_MB", bad}}));
        EXPECT_TRUE(end.exited(1)) << "'" << bad << "'\n" << end.describe();
        EXPECT_EQ(linesOf(end.err), std::vector<std::string>{
                                        "RIG_CAPTURE_QUEUE_MB must be a whole number of megabytes from 1 to 1073741824"})
            << "'" << bad << "'";
        EXPECT_FALSE(std::filesystem::exists(work.path() / "device_info")) << "'" << bad << "'";
    }
}

} // namespace
