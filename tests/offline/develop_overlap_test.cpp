// rig_develop reads ahead and writes behind on threads of its own; what a
// user sees must be what a plain loop shows: the same lines in the same
// order, and a failure, damage or the end of the recording ending the run at
// exactly the same place, with nothing of any later work on disk or on the
// console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "call_trace.h"
#include "develop_expectations.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSensors = 5; // the default rig

// progressLines up to the "Reading " line of the raw frame file of sensor
// stopSensor in frame set completeFrames + 1: without the closing line, as
// the run does not reach the end of the recording.
std::vector<std::string> linesUpToReading(int completeFrames, int stopSensor)
{
    std::vector<std::string> lines = progressLines(kSensors, completeFrames, stopSensor);
    lines.pop_back();
    return lines;
}

// The lines up to and including "Writing " of the image that then fails.
std::vector<std::string> linesUpToTheWriteOf(const std::string& blockedImage, int frameNumber, int sensor)
{
    if (sensor < 0) {
        // The stitched image: every line of the frame set, none of the next.
        std::vector<std::string> lines = linesUpToReading(frameNumber, 0);
        lines.resize(lines.size() - 2);
        return lines;
    }
    std::vector<std::string> lines = linesUpToReading(frameNumber - 1, sensor);
    lines.push_back("Writing " + blockedImage);
    return lines;
}

bool anyFileOfFrameSet(const fs::path& dir, int frameNumber)
{
    for (int sensor = 0; sensor < kSensors; ++sensor)
        if (fs::exists(dir / developedImageFileName(frameNumber, sensor)))
            return true;
    return fs::exists(dir / stitchedImageFileName(frameNumber));
}

} // namespace

TEST(DevelopOverlap, AWriteFailureOnFrameSet3LeavesSets1And2CompleteAndNothingAfterIt)
{
    struct Case {
        int sensor; // -1: the stitched image
    };
    const Case cases[] = {{0}, {2}, {kSensors - 1}, {-1}};
    for (const Case& c : cases) {
        const std::string blocked = c.sensor < 0 ? stitchedImageFileName(3) : developedImageFileName(3, c.sensor);
        SCOPED_TRACE(blocked);
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 5);
        fs::create_directory(dir / blocked); // in the way of the file
        Launch options;
        options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();

        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.exited(3)) << result.describe();
        std::vector<std::string> expected = linesUpToTheWriteOf(blocked, 3, c.sensor);
        expected.push_back("Failed to write image " + blocked + ": Is a directory");
        EXPECT_EQ(result.errLines(), expected);

        for (int frame = 1; frame <= 2; ++frame) {
            for (int sensor = 0; sensor < kSensors; ++sensor)
                EXPECT_TRUE(developedExists(dir.path(), frame, sensor)) << frame << "/" << sensor;
            EXPECT_TRUE(stitchedExists(dir.path(), frame)) << frame;
        }
        const int writtenOfSet3 = c.sensor < 0 ? kSensors : c.sensor;
        for (int sensor = 0; sensor < kSensors; ++sensor)
            EXPECT_EQ(developedExists(dir.path(), 3, sensor), sensor < writtenOfSet3) << sensor;
        EXPECT_FALSE(stitchedExists(dir.path(), 3));
        EXPECT_TRUE(fs::is_directory(dir / blocked));
        EXPECT_FALSE(anyFileOfFrameSet(dir.path(), 4));
        EXPECT_FALSE(anyFileOfFrameSet(dir.path(), 5));

        // The library never saw frame set 4 (one record per sensor and frame
        // set), and everything it handed out came back.
        const std::vector<TracedCall> calls = readTrace(dir / "trace");
        EXPECT_LE(callsOf(calls, "kyvraAlloc").size(), 3u * kSensors);
        for (const TracedCall& call : calls)
            EXPECT_NE(call.operation.rfind("unreleased", 0), 0u) << call.line;
    }
}

TEST(DevelopOverlap, LinesAndImagesOfALongRecordingAreThoseOfAPlainLoop)
{
    struct Case {
        TestRecording recording;
        int frameSets;
    };
    const Case cases[] = {{monoRecording(3), 12}, {defaultRigRecording(), 6}, {stereoRigRecording(), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording.model + " with " + std::to_string(c.recording.sensorCount) + " sensors");
        TempDir dir;
        writeRecording(dir.path(), c.recording, c.frameSets);

        const ProgramEnd result = runDevelop(dir.path());

        ASSERT_TRUE(result.exited(0)) << result.describe();
        EXPECT_EQ(result.errLines(), progressLines(c.recording.sensorCount, c.frameSets, 0));
        EXPECT_EQ(writtenImages(dir.path()).size(),
                  static_cast<size_t>(c.frameSets) * static_cast<size_t>(c.recording.sensorCount + 1));
    }
}

TEST(DevelopOverlap, AMissingOrDamagedRawFrameEndsTheRunThoughLaterFrameSetsAreComplete)
{
    struct Case {
        int frameNumber;
        int sensor;
        bool damaged; // a file that is not an image instead of no file
    };
    const Case cases[] = {{1, 0, false}, {3, 0, false}, {3, 1, false}, {4, kSensors - 1, false},
                          {1, 0, true},  {3, 1, true},  {4, kSensors - 1, true}};
    for (const Case& c : cases) {
        const std::string raw = rawFrameFileName(c.frameNumber, c.sensor);
        SCOPED_TRACE(raw + (c.damaged ? " damaged" : " missing"));
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 6);
        fs::remove(dir / raw);
        if (c.damaged)
            writeFile(dir / raw, "not an image");

        const ProgramEnd result = runDevelop(dir.path());

        if (c.damaged) {
            EXPECT_TRUE(result.exited(4)) << result.describe();
            std::vector<std::string> expected = linesUpToReading(c.frameNumber - 1, c.sensor);
            expected.push_back("Damaged raw frame file " + raw + ": it is not a whole image");
            EXPECT_EQ(result.errLines(), expected);
        } else {
            EXPECT_TRUE(result.exited(0)) << result.describe();
            EXPECT_EQ(result.errLines(), progressLines(kSensors, c.frameNumber - 1, c.sensor));
        }
        for (int sensor = 0; sensor < kSensors; ++sensor)
            EXPECT_EQ(developedExists(dir.path(), c.frameNumber, sensor), sensor < c.sensor) << sensor;
        EXPECT_FALSE(stitchedExists(dir.path(), c.frameNumber));
        for (int frame = c.frameNumber + 1; frame <= 6; ++frame)
            EXPECT_FALSE(anyFileOfFrameSet(dir.path(), frame)) << frame;
    }
}

TEST(DevelopOverlap, AFailedLibraryCallComesAfterEverythingBeforeIt)
{
    // Ten filterImage calls per frame set of the default rig, two per
    // sensor: the 13th debayers sensor 1 of frame set 2.
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 3);
    Launch options;
    options.env["MORVEX_SIM_FAIL"] = "filterImage@13=16";

    const ProgramEnd result = runDevelop(dir.path(), options);

    EXPECT_TRUE(result.aborted()) << result.describe();
    std::vector<std::string> lines = result.errLines();
    ASSERT_FALSE(lines.empty());
    const std::string last = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, linesUpToReading(1, 1));
    EXPECT_EQ(last.rfind("Kyvra API Error: ", 0), 0u) << last;
    EXPECT_NE(last.find(" (16)"), std::string::npos) << last;
    // What was handed over before the failed call is on disk.
    for (int sensor = 0; sensor < kSensors; ++sensor)
        EXPECT_TRUE(developedExists(dir.path(), 1, sensor)) << sensor;
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
    EXPECT_TRUE(developedExists(dir.path(), 2, 0));
    EXPECT_FALSE(developedExists(dir.path(), 2, 1));
}
