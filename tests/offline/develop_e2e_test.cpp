// rig_develop on recordings it can develop: names, messages, end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "call_trace.h"
#include "develop_expectations.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

// A run ends normally when a raw file is missing, so three full frame sets give exit status 0
// after the program has tried frame set 4. The test compares the messages, the files on disk and
// the traced library calls of one and the same run.
TEST(DevelopRecording, ThreeCompleteFrameSetsAreDevelopedAndTheFourthCallEndsTheRun)
{
    TempDir dir;
    const TestRecording recording = defaultRigRecording();
    writeRecording(dir.path(), recording, 3);
    Launch options;
    // The trace lies beside the images; writtenImages picks files by name, so it does not count as
    // an output.
    options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();

    const ProgramEnd result = runDevelop(dir.path(), options);

    ASSERT_TRUE(result.exited(0)) << result.describe();
    // Each complete set gives 12 lines (one heading, five Reading and Writing pairs, one stitched
    // image), then come the heading of set 4, the failed read of its sensor 0 and the closing
    // line: 3 * 12 + 3 = 39.
    EXPECT_EQ(result.errLines(), progressLines(5, 3, 0));
    EXPECT_EQ(result.out, "");
    std::vector<std::string> expected;
    for (int frame = 1; frame <= 3; ++frame) {
        for (int sensor = 0; sensor < 5; ++sensor)
            expected.push_back(developedImageFileName(frame, sensor));
        expected.push_back(stitchedImageFileName(frame));
    }
    // writtenImages returns its names sorted and vector equality depends on order, so the names
    // built frame by frame are sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(writtenImages(dir.path()), expected);
    EXPECT_TRUE(stitchedExists(dir.path(), 1)); // Frame-000001-STITCHED_IMAGE0.bmp

    // Everything handed out came back, the modules blender first and all
    // of them before the library is shut down.
    const std::vector<TracedCall> calls = readTrace(dir / "trace");
    std::vector<std::string> lastCalls;
    for (const TracedCall& call : calls) {
        // rfind with position 0 can match only at the start, so npos means that the operation does
        // not begin with this word.
        EXPECT_EQ(call.operation.rfind("unreleased", 0), std::string::npos) << call.line;
        EXPECT_EQ(call.operation.rfind("abort", 0), std::string::npos) << call.line;
        if (call.operation == "kyvraReleaseModule" || call.operation == "kyvraShutdown")
            lastCalls.push_back(call.operation + " " + call.arg("module"));
    }
    const std::vector<std::string> expectedEnd = {"kyvraReleaseModule M3", "kyvraReleaseModule M2",
                                                  "kyvraReleaseModule M1", "kyvraShutdown <none>"};
    EXPECT_EQ(lastCalls, expectedEnd);
    // Per frame set: five raw records, five debayered, five developed images and one panorama.
    EXPECT_EQ(callsOf(calls, "kyvraAlloc").size(), 15u);
    EXPECT_EQ(callsOf(calls, "kyvraFree").size(), 15u);
    EXPECT_EQ(callsOf(calls, "kyvraFreeImage").size(), 3u * 11u);
}

TEST(DevelopRecording, AMissingSensorFileEndsTheRecordingAtItsFrameSet)
{
    TempDir dir;
    const TestRecording recording = defaultRigRecording();
    writeRecording(dir.path(), recording, 3);
    fs::remove(dir / rawFrameFileName(2, 2));

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    // Frame set 2 gets through sensors 0 and 1 and stops reading sensor 2, so only set 1 counts in
    // the closing "Developed 1 frame sets".
    EXPECT_EQ(result.errLines(), progressLines(5, 1, 2));
    EXPECT_TRUE(developedExists(dir.path(), 2, 0));
    EXPECT_TRUE(developedExists(dir.path(), 2, 1));
    EXPECT_FALSE(developedExists(dir.path(), 2, 2));
    EXPECT_FALSE(stitchedExists(dir.path(), 2));
    // The raw files of set 3 are still on disk, so missing outputs here show that the run ended
    // instead of skipping the incomplete set.
    for (int sensor = 0; sensor < 5; ++sensor)
        EXPECT_FALSE(developedExists(dir.path(), 3, sensor)) << "frame set 3 must not be looked at";
    EXPECT_FALSE(stitchedExists(dir.path(), 3));
}

TEST(DevelopRecording, ADirectoryWithOnlyDeviceInfoDevelopsNothing)
{
    TempDir dir;
    writeDeviceInfo(dir.path(), defaultRigRecording());

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    // Even with no frames the program announces frame 1 and the read of its sensor 0 before it
    // reports 0 frame sets.
    EXPECT_EQ(result.errLines(), progressLines(5, 0, 0));
    EXPECT_TRUE(writtenImages(dir.path()).empty());
}

TEST(DevelopRecording, EverySensorIsDevelopedThoughOnlyFiveAreBlended)
{
    // Seven sensors of the default model: all seven developed images are
    // written, and the blender still stitches a panorama.
    TempDir dir;
    writeRecording(dir.path(), monoRecording(7), 1);

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.errLines(), progressLines(7, 1, 0));
    for (int sensor = 0; sensor < 7; ++sensor)
        EXPECT_TRUE(developedExists(dir.path(), 1, sensor)) << sensor;
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
}

TEST(DevelopRecording, ARawFileStoredInColourIsReadAsOneGreyChannel)
{
    TempDir dir;
    const TestRecording recording = monoRecording(3);
    writeRecording(dir.path(), recording, 1);
    cv::Mat colour;
    // GRAY2BGR copies the grey value into all three channels, so the file changes its format but
    // not its picture. It replaces the raw file that writeRecording made for sensor 0.
    cv::cvtColor(rawTestImage(recording.width, recording.height, 1, 0), colour, cv::COLOR_GRAY2BGR);
    ASSERT_TRUE(cv::imwrite((dir / rawFrameFileName(1, 0)).string(), colour));

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    // IMREAD_UNCHANGED keeps the stored channel count; the default mode would turn a grey file
    // into three channels and defeat the check below.
    const cv::Mat developed = cv::imread((dir / developedImageFileName(1, 0)).string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(developed.channels(), 1);
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
}
