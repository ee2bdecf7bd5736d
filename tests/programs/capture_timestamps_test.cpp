// What rig_capture keeps and reports beyond the frame files: timestamps.csv,
// the frame sets the device numbered but the capture missed, sensors out of
// step, and the round trip of the time stamps through a replay.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace {

constexpr uint64_t kPeriodNs = 40000000; // the stand-in's period without MORVEX_SIM_FPS

class CaptureTimestampsTest : public ProgramTest {
protected:
    // Captures into `directory` until frame set `frames` was announced, then sends SIGINT.
    ProgramEnd captureUntil(int frames, std::map<std::string, std::string> env,
                            const std::filesystem::path& directory)
    {
        Launch run = launch(RIG_CAPTURE, {}, std::move(env));
        run.workingDirectory = directory;
        return captureUntilFrame(run, frames);
    }

    std::vector<FrameTimestamp> timestampsIn(const std::filesystem::path& directory)
    {
        std::vector<FrameTimestamp> stamps;
        EXPECT_TRUE(readTimestamps((directory / kTimestampsFileName).string(), stamps)) << directory;
        return stamps;
    }
};

// A "Missed" line: told with frame set `with`, of `missed` frame sets before
// frame set `before` (the same one, or an earlier one once a finer step shows).
struct Told {
    int with;
    int before;
    int missed;
};

// The messages of a capture of `frames` frame sets with `sensors` sensors,
// with "Missed" lines before the "Captured frame: " line they are told with.
std::vector<std::string> messagesWithGaps(const std::string& cid, int frames, int sensors,
                                          const std::vector<Told>& missed)
{
    std::vector<std::string> lines;
    for (const std::string& line : captureMessages(cid, frames, sensors)) {
        const std::string captured = "Captured frame: ";
        if (line.rfind(captured, 0) == 0) {
            const int frame = std::stoi(line.substr(captured.size()));
            for (const Told& told : missed)
                if (told.with == frame)
                    lines.push_back("Missed " + std::to_string(told.missed) + " frame sets before frame " +
                                    std::to_string(told.before));
        }
        lines.push_back(line);
    }
    return lines;
}

TEST_F(CaptureTimestampsTest, MissedFrameSetsAreReportedForEveryNumbering)
{
    SKIP_UNLESS_REAL_KERNEL();
    struct Case {
        const char* index; // MORVEX_SIM_INDEX
        const char* drop;  // MORVEX_SIM_DROP
        int step;          // of the index from frame set to frame set
        bool addsSensor;
        std::vector<int> dropped;  // the frame sets MORVEX_SIM_DROP names
        std::vector<Told> missed;  // the "Missed" lines
        const char* closing;       // after "Captured N frame sets"
    };
    const Case cases[] = {
        {"", "", 1, false, {}, {}, ", 0 missed"},
        {"", "3,6-8", 1, false, {3, 6, 7, 8}, {{3, 3, 1}, {5, 5, 3}}, ", 4 missed"},
        // Another library's numbering: a hundred per frame set plus the sensor.
        {"100+sensor", "", 100, true, {}, {}, ", 0 missed"},
        {"100+sensor", "3,6-7", 100, true, {3, 6, 7}, {{3, 3, 1}, {5, 5, 2}}, ", 3 missed"},
        // A gap in the very first step cannot be told from the step itself;
        // once the finer step is learned it is told, before frame set 2.
        {"", "2", 1, false, {2}, {{3, 2, 1}}, ", 1 missed"},
        // Every step spans a gap until frame set 9: then each is told.
        {"",
         "2,4,6,8,10,12,14",
         1,
         false,
         {2, 4, 6, 8, 10, 12, 14},
         {{9, 2, 1}, {9, 3, 1}, {9, 4, 1}, {9, 5, 1}, {9, 6, 1}, {9, 7, 1}, {9, 8, 1}},
         ", 7 missed"},
        // An index that never moves tells nothing: no gap, no total.
        {"0", "3", 0, false, {3}, {}, ""},
    };
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    for (const Case& c : cases) {
        const std::string context = std::string("index '") + c.index + "', drop '" + c.drop + "'";
        const std::filesystem::path directory = work.path() / ("run" + std::to_string(&c - cases));
        std::filesystem::create_directory(directory);
        const ProgramEnd end =
            captureUntil(9, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_INDEX", c.index}, {"MORVEX_SIM_DROP", c.drop}},
                         directory);
        ASSERT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        const int frames = capturedFrameSets(end.err);
        ASSERT_GE(frames, 9) << context;

        std::vector<std::string> expected = messagesWithGaps("sim0:monotest2", frames, 2, c.missed);
        expected.push_back("Captured " + std::to_string(frames) + " frame sets" + c.closing);
        EXPECT_EQ(linesOf(end.err), expected) << context;

        // One line per frame file, in the order they were written, with the
        // device's index and time of the frame set it came from.
        const std::vector<FrameTimestamp> stamps = timestampsIn(directory);
        ASSERT_EQ(stamps.size(), static_cast<size_t>(2 * frames)) << context;
        int64_t frameSet = 0;
        for (size_t i = 0; i < stamps.size(); ++i) {
            const FrameTimestamp& stamp = stamps[i];
            EXPECT_EQ(stamp.frame, static_cast<int64_t>(i / 2 + 1)) << context << ", line " << i;
            EXPECT_EQ(stamp.sensor, static_cast<int>(i % 2)) << context << ", line " << i;
            if (stamp.sensor == 0) {
                do
                    ++frameSet;
                while (std::find(c.dropped.begin(), c.dropped.end(), frameSet) != c.dropped.end());
            }
            EXPECT_EQ(stamp.index, c.step * frameSet + (c.addsSensor ? stamp.sensor : 0)) << context << ", line " << i;
            EXPECT_EQ(stamp.timeNs, static_cast<uint64_t>(frameSet) * kPeriodNs) << context << ", line " << i;
        }
    }
}

TEST_F(CaptureTimestampsTest, SensorsOutOfStepAreNamedOncePerFrameSet)
{
    SKIP_UNLESS_REAL_KERNEL();
    // A recording whose time stamps put sensor 1 off its place in frame set
    // 3 only; capturing its replay sees the recorded indices.
    const std::filesystem::path recording = files.path() / "skewed";
    std::filesystem::create_directory(recording);
    std::ofstream(recording / "device_info") << kMonoRigTwoSensors;
    std::string stamps = kTimestampsHeaderLine;
    const int recorded = 4;
    for (int frame = 1; frame <= recorded; ++frame) {
        for (int sensor = 0; sensor < 2; ++sensor) {
            cv::imwrite((recording / rawFrameFileName(frame, sensor)).string(),
                        cv::Mat(48, 64, CV_8UC1, cv::Scalar(frame * 10 + sensor)));
            const int32_t index = 100 * frame + sensor + (frame == 3 && sensor == 1 ? 7 : 0);
            stamps += timestampLine({frame, sensor, index, static_cast<uint64_t>(frame) * 1000});
        }
    }
    std::ofstream(recording / kTimestampsFileName) << stamps;

    const ProgramEnd end = captureUntil(recorded, {{"MORVEX_SIM_RIGS", recording.string()}}, work.path());
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::vector<std::string> lines = linesOf(end.err);
    std::vector<std::string> expectedStart = captureMessages("sim0:monotest2:replay", recorded, 2);
    expectedStart.insert(expectedStart.begin() + 2 + 2 * 3,
                         "Sensor 1 out of step in frame 3: index 308, expected 301");
    ASSERT_GE(lines.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expectedStart.size())),
              expectedStart);
    // Past its end the replay starts over: the index goes back, so no total
    // is claimed once more than the recording was captured.
    const int frames = capturedFrameSets(end.err);
    EXPECT_EQ(lines.back(), "Captured " + std::to_string(frames) + " frame sets" +
                                std::string(frames > recorded ? "" : ", 0 missed"));
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("Missed", 0), std::string::npos) << line;
}

TEST_F(CaptureTimestampsTest, CapturingAReplayReproducesTheTimestamps)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::filesystem::path original = work.path() / "original";
    const std::filesystem::path copy = work.path() / "copy";
    std::filesystem::create_directory(original);
    std::filesystem::create_directory(copy);
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    const ProgramEnd first =
        captureUntil(6, {{"MORVEX_SIM_RIGS", rig}, {"MORVEX_SIM_INDEX", "100+sensor"}, {"MORVEX_SIM_DROP", "3"}},
                     original);
    ASSERT_TRUE(first.exited(0)) << first.describe();
    const int recorded = capturedFrameSets(first.err);

    const ProgramEnd second = captureUntil(recorded, {{"MORVEX_SIM_RIGS", original.string()}}, copy);
    ASSERT_TRUE(second.exited(0)) << second.describe();
    const std::string originalText = readFile(original / kTimestampsFileName);
    const std::string copyText = readFile(copy / kTimestampsFileName);
    ASSERT_GE(copyText.size(), originalText.size());
    EXPECT_EQ(copyText.substr(0, originalText.size()), originalText);
    // The replay's gap is found again.
    EXPECT_NE(second.err.find("Missed 1 frame sets before frame 3\n"), std::string::npos) << second.err;
}

TEST_F(CaptureTimestampsTest, KilledCaptureLeavesOnlyTrueLines)
{
    const Launch capture = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("wide", kWideRigOneSensor)}});
    forEachKilledCapture(capture, work.path(), 6, 40, [this](const std::filesystem::path& directory,
                                                          const std::string& context) {
        const std::vector<FrameTimestamp> stamps = timestampsIn(directory);
        const auto frames = rawFramesIn(directory);
        // A line is added right after its frame file: at most the last
        // file lacks its line.
        EXPECT_TRUE(stamps.size() == frames.size() || stamps.size() + 1 == frames.size())
            << context << ": " << stamps.size() << " lines, " << frames.size() << " frame files";
        for (size_t i = 0; i < stamps.size(); ++i) {
            const int64_t frame = static_cast<int64_t>(i) + 1;
            EXPECT_EQ(stamps[i].frame, frame) << context;
            EXPECT_EQ(stamps[i].sensor, 0) << context;
            EXPECT_EQ(stamps[i].index, frame) << context;
            EXPECT_EQ(stamps[i].timeNs, static_cast<uint64_t>(frame) * kPeriodNs) << context;
            EXPECT_TRUE(std::filesystem::exists(directory / rawFrameFileName(static_cast<int>(frame), 0))) << context;
        }
    });
}

TEST_F(CaptureTimestampsTest, TimestampsThatCannotBeCreatedStopWithStatusThreeAndTheReason)
{
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    {
        // Cannot be created (a directory holds no recording, so the capture
        // starts): the capture ends before its first read.
        std::filesystem::create_directory(work.path() / kTimestampsFileName);
        const ProgramEnd end = runProgram(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rig}}));
        EXPECT_TRUE(end.exited(3)) << end.describe();
        EXPECT_EQ(linesOf(end.err), (std::vector<std::string>{"1 devices found", "device[0]: cid = sim0:monotest2",
                                                              "Failed to write timestamps.csv: File exists"}));
        EXPECT_EQ(countOf(traceOperations(), "kyvraDeviceReadData"), 0);
        EXPECT_EQ(unreleasedAtExit(), 0);
        EXPECT_EQ(otherFilesIn(work.path()), std::vector<std::string>{}) << "no temporary file stays";
        emptyWorkingDirectory();
    }
    {
        // A link to a device that cannot be written, as on a full disk, is
        // never opened: a timestamps.csv already there is a recording.
        std::filesystem::create_symlink("/dev/full", work.path() / kTimestampsFileName);
        const ProgramEnd end = runProgram(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rig}}));
        EXPECT_TRUE(end.exited(1)) << end.describe();
        EXPECT_EQ(linesOf(end.err).back(),
                  "This directory already holds a recording (timestamps.csv): capture into an empty directory");
        EXPECT_TRUE(rawFramesIn(work.path()).empty());
    }
}

} // namespace
