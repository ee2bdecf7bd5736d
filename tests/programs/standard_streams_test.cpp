// Every program with its standard streams closed or without a reader: no
// file it writes takes a standard descriptor (no program line ever lands in
// a recording, a video or the library's trace), no program dies by SIGPIPE,
// and the programs whose results are their standard output stop with status
// 3 and release the rig in order. And the capture piped into tee, ended by
// Ctrl-C to the whole process group: every frame set read is on disk.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

using Stream = Launch::Stream;

// The documented status of a program whose standard output cannot be written.
constexpr int kOutputCannotBeWritten = 3;

struct StreamCase {
    const char* shell; // how a shell would say it, for the messages
    Stream out;
    Stream err;
    Stream in = Stream::Given;
};

// The streams of the programs that write files and only report on standard
// error: closed, or a standard error whose reader has gone.
const StreamCase kClosedStreams[] = {
    {">&-", Stream::Closed, Stream::Given},
    {"2>&-", Stream::Given, Stream::Closed},
    {">&- 2>&-", Stream::Closed, Stream::Closed},
    {"<&- >&- 2>&-", Stream::Closed, Stream::Closed, Stream::Closed},
    {"2>&1 | (reader gone)", Stream::ReaderGone, Stream::ReaderGone},
};

// The streams of the programs whose results go to standard output: closed,
// or a pipe whose reader has gone.
const StreamCase kResultStreams[] = {
    {">&-", Stream::Closed, Stream::Given},
    {"2>&-", Stream::Given, Stream::Closed},
    {">&- 2>&-", Stream::Closed, Stream::Closed},
    {"| (reader gone)", Stream::ReaderGone, Stream::Given},
    {"2>&1 | (reader gone)", Stream::ReaderGone, Stream::ReaderGone},
};

// Texts that only the programs' own lines hold.
const char* const kProgramTexts[] = {"devices found", "device[", "Captured", "Writing ", "Reading ",
                                     "Processing frame", "Encoded ", "Making ", "Wrote ", "read image",
                                     "camera:", "stitching_", "Cannot ", "Kyvra API Error"};

class StandardStreamsTest : public ProgramTest {
protected:
    Launch withStreams(Launch launch, const StreamCase& streams)
    {
        launch.standardOutput = streams.out;
        launch.standardError = streams.err;
        launch.standardInput = streams.in;
        launch.timeout = std::chrono::seconds(120);
        return launch;
    }

    // No file in the working directory or the trace holds a program line.
    void expectNoProgramLineInFiles(const std::string& context) const
    {
        std::vector<fs::path> paths{tracePath()};
        for (const auto& entry : fs::directory_iterator(work.path()))
            if (entry.is_regular_file())
                paths.push_back(entry.path());
        for (const fs::path& path : paths) {
            const std::string content = readFile(path);
            for (const char* text : kProgramTexts)
                EXPECT_EQ(content.find(text), std::string::npos)
                    << context << ": \"" << text << "\" in " << path.filename().string();
        }
    }

    // The release calls of the trace, in order.
    std::vector<std::string> releases() const
    {
        std::vector<std::string> found;
        for (const std::string& operation : traceOperations())
            if (operation == "kyvraCloseDevice" || operation == "kyvraFreeDeviceList" || operation == "kyvraShutdown")
                found.push_back(operation);
        return found;
    }

    // Waits until the trace shows `reads` frame sets read (the capture's
    // standard error may be closed, so its lines cannot tell).
    bool waitForReads(int reads) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (successfulReads() < reads) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Every frame set the capture read is complete on disk, with its
    // time stamps, and nothing unfinished is left; returns their number.
    int expectEveryFrameSetReadOnDisk(int sensors, const std::string& context)
    {
        const int reads = successfulReads();
        const auto recorded = rawFramesIn(work.path());
        EXPECT_EQ(recorded.size(), static_cast<size_t>(reads)) << context;
        std::set<int> all;
        for (int k = 0; k < sensors; ++k)
            all.insert(k);
        int expectedFrame = 1;
        for (const auto& [frame, present] : recorded) {
            EXPECT_EQ(frame, expectedFrame++) << context;
            EXPECT_EQ(present, all) << context << ", frame set " << frame;
        }
        EXPECT_EQ(otherFilesIn(work.path()), std::vector<std::string>{}) << context;
        std::vector<FrameTimestamp> stamps;
        EXPECT_TRUE(readTimestamps((work.path() / kTimestampsFileName).string(), stamps)) << context;
        EXPECT_EQ(stamps.size(), static_cast<size_t>(reads * sensors)) << context;
        return reads;
    }

    void startAfresh() const
    {
        emptyWorkingDirectory();
        fs::remove(tracePath());
    }
};

// The dump programs and lens_report, with the lines of a whole run on
// standard output and the release calls of their normal end.
struct ResultProgram {
    const char* path;
    int stdoutLines;                    // of a whole run of the default rig
    std::vector<std::string> released;  // when the first line cannot be written
};

TEST_F(StandardStreamsTest, ResultProgramsStopWithStatusThreeAndReleaseTheRigInOrder)
{
    const ResultProgram programs[] = {
        {RIG_SENSOR_DUMP, 52, {"kyvraFreeDeviceList", "kyvraShutdown"}},
        {RIG_FRAME_DUMP, 52, {"kyvraFreeDeviceList", "kyvraShutdown"}},
        // lens_report has opened the rig and queried it by its first line.
        {RIG_LENS_REPORT, 42, {"kyvraCloseDevice", "kyvraFreeDeviceList", "kyvraShutdown"}},
    };
    for (const ResultProgram& program : programs) {
        for (const StreamCase& streams : kResultStreams) {
            const std::string context = std::string(program.path) + " " + streams.shell;
            fs::remove(tracePath());
            const ProgramEnd end = runProgram(withStreams(launch(program.path, {}), streams));
            expectNoProgramLineInFiles(context);
            EXPECT_EQ(unreleasedAtExit(), 0) << context;
            if (streams.out == Stream::Given) {
                // Standard error alone is missing: the whole run, as usual.
                EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
                EXPECT_EQ(linesOf(end.out).size(), static_cast<size_t>(program.stdoutLines)) << context;
                continue;
            }
            EXPECT_TRUE(end.exited(kOutputCannotBeWritten)) << context << "\n" << end.describe();
            EXPECT_EQ(releases(), program.released) << context;
            EXPECT_EQ(countOf(traceOperations(), "kyvraDeviceReadData"), 0) << context;
            if (streams.err == Stream::Given) {
                const std::string reason = streams.out == Stream::Closed ? "Bad file descriptor" : "Broken pipe";
                EXPECT_EQ(end.errLines(), std::vector<std::string>{"Cannot write to standard output: " + reason})
                    << context;
            }
        }
    }
}

// rig_info's report is its result: one that cannot be written ends it with
// status 3 and its line, whatever it found in the recordings.
TEST_F(StandardStreamsTest, RigInfoWhoseReportCannotBeWrittenEndsWithStatusThree)
{
    writeRecording(work.path(), monoRecording(2), 2);
    struct ReportCase {
        StreamCase streams;
        const char* reason; // of the line, when standard error can show it
    };
    const ReportCase cases[] = {
        {{">&-", Stream::Closed, Stream::Given}, "Bad file descriptor"},
        {{">/dev/full", Stream::DiskFull, Stream::Given}, "No space left on device"},
        {{"| (reader gone)", Stream::ReaderGone, Stream::Given}, "Broken pipe"},
        {{">&- 2>&-", Stream::Closed, Stream::Closed}, nullptr},
    };
    // Whole (0), one directory no recording (1), and damage (4) otherwise.
    const std::vector<std::vector<std::string>> runs = {{}, {"--json"}, {"--check"}, {".", "missing"},
                                                        {"--json", ".", "missing"}};
    for (const ReportCase& c : cases) {
        for (const std::vector<std::string>& args : runs) {
            std::string context = std::string("rig_info");
            for (const std::string& arg : args)
                context += " " + arg;
            context += std::string(" ") + c.streams.shell;
            const ProgramEnd end = runProgram(withStreams(launch(RIG_INFO, args), c.streams));
            EXPECT_TRUE(end.exited(kOutputCannotBeWritten)) << context << "\n" << end.describe();
            if (!c.reason)
                continue;
            std::vector<std::string> expected;
            if (args.size() >= 2 && args.back() == "missing")
                expected.push_back("Cannot read missing: No such file or directory");
            expected.push_back(std::string("Cannot write to standard output: ") + c.reason);
            EXPECT_EQ(end.errLines(), expected) << context;
        }
    }
    // Standard error alone missing: the report as usual.
    const ProgramEnd end = runProgram(withStreams(launch(RIG_INFO, {}), {"2>&-", Stream::Given, Stream::Closed}));
    EXPECT_TRUE(end.exited(0)) << end.describe();
    EXPECT_NE(end.out.find("health:"), std::string::npos) << end.out;
}

TEST_F(StandardStreamsTest, CaptureWithClosedOrBrokenStreamsKeepsItsLinesOutOfTheRecording)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (const StreamCase& streams : kClosedStreams) {
        const std::string context = std::string("rig_capture ") + streams.shell;
        startAfresh();
        RunningProgram capture(
            withStreams(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_FPS", "200"}}), streams));
        ASSERT_TRUE(waitForReads(5)) << context << "\n" << capture.err();
        capture.sendSignal(SIGINT);
        const ProgramEnd end = capture.wait();
        EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        const int frames = expectEveryFrameSetReadOnDisk(2, context);
        expectNoProgramLineInFiles(context);
        // The closing line, when standard error can show it (how many frame
        // sets were missed depends on the machine's speed).
        if (streams.err == Stream::Given) {
            EXPECT_EQ(capturedFrameSets(end.err), frames) << context << "\n" << end.err;
        }
    }
}

TEST_F(StandardStreamsTest, OfflineProgramsWithClosedOrBrokenStreamsWriteOnlyTheirOwnFiles)
{
    for (const StreamCase& streams : kClosedStreams) {
        if (streams.in == Stream::Closed)
            continue; // the capture's case of a closed standard input is enough
        // rig_develop: a recording of two frame sets of two mono sensors.
        std::string context = std::string("rig_develop ") + streams.shell;
        startAfresh();
        writeRecording(work.path(), monoRecording(2), 2);
        ProgramEnd end = runProgram(withStreams(launch(RIG_DEVELOP, {}), streams));
        EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        for (int frame = 1; frame <= 2; ++frame)
            EXPECT_FALSE(cv::imread((work.path() / stitchedImageFileName(frame)).string()).empty()) << context;
        expectNoProgramLineInFiles(context);

        // panorama_compose: its five inputs from the developed images.
        context = std::string("panorama_compose ") + streams.shell;
        std::vector<std::string> args;
        for (int k = 0; k < 5; ++k) {
            const std::string name = "input" + std::to_string(k) + ".png";
            ASSERT_TRUE(cv::imwrite((work.path() / name).string(), rawTestImage(752, 480, 1, k)));
            args.push_back(name);
        }
        args.push_back("composed.png");
        end = runProgram(withStreams(launch(RIG_PANORAMA_COMPOSE, args), streams));
        EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        EXPECT_FALSE(cv::imread((work.path() / "composed.png").string()).empty()) << context;
        expectNoProgramLineInFiles(context);

        // panorama_video: enough panoramas for a progress line mid-video.
        context = std::string("panorama_video ") + streams.shell;
        startAfresh();
        const cv::Mat panorama(32, 64, CV_8UC3, cv::Scalar(40, 120, 200));
        std::string stamps = kTimestampsHeaderLine;
        for (int frame = 1; frame <= 120; ++frame) {
            ASSERT_TRUE(cv::imwrite((work.path() / stitchedImageFileName(frame)).string(), panorama));
            stamps += timestampLine({frame, 0, frame, static_cast<uint64_t>(frame) * 100000000ull});
        }
        writeFile(work.path() / kTimestampsFileName, stamps);
        end = runProgram(withStreams(launch(RIG_PANORAMA_VIDEO, {"v.mp4"}), streams));
        EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        EXPECT_GT(fs::file_size(work.path() / "v.mp4"), 0u) << context;
        expectNoProgramLineInFiles(context);
    }
}

TEST_F(StandardStreamsTest, CapturePipedIntoTeeAndStoppedByCtrlCKeepsEveryFrameSetRead)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (int run = 1; run <= 3; ++run) {
        const std::string context = "run " + std::to_string(run);
        startAfresh();
        Launch capture = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_FPS", "200"}});
        capture.throughTee = true;
        RunningProgram program(capture);
        ASSERT_TRUE(program.waitForErr("Captured frame: " + std::to_string(10 * run) + "\n")) << program.err();
        // Ctrl-C: tee and the capture both get SIGINT. tee ends, and every
        // later line of the capture meets a pipe without reader.
        program.signalGroup(SIGINT);
        const ProgramEnd end = program.wait();
        // Exit status 0 comes only after the closing line was written (or
        // tried): the capture ended as it ends by Ctrl-C without a pipe.
        EXPECT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        const int frames = expectEveryFrameSetReadOnDisk(2, context);
        // Every frame set that tee saw announced is among them.
        int announced = 0;
        for (const std::string& line : linesOf(end.err))
            if (line.rfind("Captured frame: ", 0) == 0)
                announced = std::stoi(line.substr(16));
        EXPECT_GE(announced, 10 * run) << context;
        EXPECT_LE(announced, frames) << context;
        expectNoProgramLineInFiles(context);
        EXPECT_EQ(unreleasedAtExit(), 0) << context;
    }
}

} // namespace
