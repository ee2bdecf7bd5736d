// The whole road of a recorded frame: rig_capture records the simulated
// default rig, rig_develop develops that recording in place, and every file
// it writes is what the library's own modules make of the recorded frames.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "develop_expectations.h"
#include "library_oracle.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrameSets = 3;
constexpr int kSensors = 5;

} // namespace

TEST(CaptureThenDevelop, ARecordingOfTheSimulatedRigDevelopsIntoItsPanoramas)
{
    TempDir dir;
    // The fourth read fails, which ends the capture after exactly three
    // complete frame sets, without any timing involved.
    Launch capture;
    // MORVEX_SIM_RIGS and MORVEX_SIM_FPS stay unset: the built-in default
    // rig, a new frame set at every read.
    capture.env["MORVEX_SIM_FAIL"] = "kyvraDeviceReadData@" + std::to_string(kFrameSets + 1) + "=1";
    const ProgramEnd captured = runProgram(RIG_CAPTURE_PROGRAM, {}, dir.path(), capture);
    ASSERT_TRUE(captured.aborted()) << captured.describe();
    ASSERT_NE(captured.err.find("Captured frame: 3\n"), std::string::npos) << captured.describe();
    ASSERT_EQ(captured.err.find("Captured frame: 4\n"), std::string::npos) << captured.describe();

    const ProgramEnd developed = runDevelop(dir.path());
    ASSERT_TRUE(developed.exited(0)) << developed.describe();
    EXPECT_NE(developed.err.find("Processing frame 4\nReading Frame-000004-RAW_IMAGE0.bmp\n"), std::string::npos)
        << developed.describe();

    // rig_capture described the rig it recorded: the default rig.
    LibraryOracle oracle(defaultRigRecording(), {0, 1, 2, 3, 4});
    for (int frame = 1; frame <= kFrameSets; ++frame) {
        std::vector<cv::Mat> swapped;
        for (int sensor = 0; sensor < kSensors; ++sensor) {
            // Read back as rig_develop reads it.
            const cv::Mat raw = cv::imread((dir / rawFrameFileName(frame, sensor)).string(), cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(raw.empty()) << "frame " << frame << " sensor " << sensor;
            cv::Mat expected;
            cv::cvtColor(oracle.filtered(raw), expected, cv::COLOR_RGB2BGR);
            EXPECT_TRUE(samePixels(readWrittenImage(dir / developedImageFileName(frame, sensor)),
                                   expected))
                << "frame " << frame << " sensor " << sensor;
            swapped.push_back(expected);
        }
        EXPECT_TRUE(samePixels(readWrittenImage(dir / stitchedImageFileName(frame)),
                               oracle.stitched(swapped)))
            << "frame " << frame;
    }
    // The moving object moves: consecutive panoramas differ.
    EXPECT_GT(cv::norm(readWrittenImage(dir / stitchedImageFileName(1)),
                       readWrittenImage(dir / stitchedImageFileName(2)), cv::NORM_INF),
              0);
}
