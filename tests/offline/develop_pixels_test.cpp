// The pixels rig_develop writes, against the library's modules driven
// directly with the same configuration: the colour swap, the images the
// blender receives and the calibration they meet.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "call_trace.h"
#include "develop_expectations.h"
#include "library_oracle.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// COLOR_BGR2RGB exchanges channels 0 and 2 and leaves channel 1 alone, so applying it twice gives
// the input back. It needs a colour image: cvtColor throws on a single channel, which is why the
// mono test compares without it. The result is a separate image, and callers can go on using the
// unswapped one.
cv::Mat reversedChannels(const cv::Mat& image)
{
    cv::Mat reversed;
    cv::cvtColor(image, reversed, cv::COLOR_BGR2RGB);
    return reversed;
}

// Counts from first in steps of stride and leaves end out: range(0, 2, 10) gives 0, 2, 4, 6, 8,
// and range(0, 1, 5) gives 0 to 4. The result is empty when first is not below end. The stride
// must be positive, or the loop does not reach end.
std::vector<int> range(int first, int stride, int end)
{
    std::vector<int> values;
    for (int v = first; v < end; v += stride)
        values.push_back(v);
    return values;
}

} // namespace

TEST(DevelopPixels, ColourImagesAreWrittenAndBlendedWithFirstAndThirdChannelsSwapped)
{
    TempDir dir;
    const TestRecording recording = defaultRigRecording();
    writeRecording(dir.path(), recording, 1);
    const ProgramEnd result = runDevelop(dir.path());
    ASSERT_TRUE(result.exited(0)) << result.describe();

    // The sensors listed here must be those whose images later go to stitched(), in the same
    // order, since the blender pairs images with calibration.
    LibraryOracle oracle(recording, range(0, 1, 5));
    std::vector<cv::Mat> swapped;
    for (int sensor = 0; sensor < 5; ++sensor) {
        const cv::Mat filtered = oracle.filtered(rawTestImage(recording.width, recording.height, 1, sensor));
        ASSERT_EQ(filtered.channels(), 3);
        // The swap must be visible: the filter's first and third channels differ somewhere.
        std::vector<cv::Mat> planes;
        cv::split(filtered, planes);
        // NORM_INF is the largest absolute difference, so one differing pixel is enough. With
        // equal planes the swapped and unswapped images would be the same, and the comparisons
        // below could not tell them apart.
        ASSERT_GT(cv::norm(planes[0], planes[2], cv::NORM_INF), 0) << "test image shows no colour";

        const cv::Mat written = readWrittenImage(dir / developedImageFileName(1, sensor));
        EXPECT_TRUE(samePixels(written, reversedChannels(filtered))) << "sensor " << sensor;
        EXPECT_FALSE(samePixels(written, filtered)) << "sensor " << sensor;
        swapped.push_back(reversedChannels(filtered));
    }
    // The blender got the swapped images, and its result is written as it came.
    EXPECT_TRUE(samePixels(readWrittenImage(dir / stitchedImageFileName(1)), oracle.stitched(swapped)));
}

TEST(DevelopPixels, MonoImagesAreWrittenAndBlendedAsTheFilterDeliversThem)
{
    TempDir dir;
    TestRecording recording = defaultRigRecording();
    // Set before the recording is written and the oracle is built, so that both work from the same
    // mono configuration.
    recording.color = 0;
    writeRecording(dir.path(), recording, 1);
    const ProgramEnd result = runDevelop(dir.path());
    ASSERT_TRUE(result.exited(0)) << result.describe();

    LibraryOracle oracle(recording, range(0, 1, 5));
    std::vector<cv::Mat> developed;
    for (int sensor = 0; sensor < 5; ++sensor) {
        const cv::Mat filtered = oracle.filtered(rawTestImage(recording.width, recording.height, 1, sensor));
        EXPECT_TRUE(samePixels(readWrittenImage(dir / developedImageFileName(1, sensor)), filtered)) << sensor;
        developed.push_back(filtered);
    }
    EXPECT_TRUE(samePixels(readWrittenImage(dir / stitchedImageFileName(1)), oracle.stitched(developed)));
}

TEST(DevelopPixels, TheStereoModelBlendsSensors0To8InStepsOf2WithTheirOwnCalibration)
{
    TempDir dir;
    const TestRecording recording = stereoRigRecording();
    writeRecording(dir.path(), recording, 1);
    // The lambda is called on the spot and returns the finished options. The trace goes into the
    // recording's own directory and is removed with it.
    const ProgramEnd result = runDevelop(dir.path(), [&] {
        Launch options;
        options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();
        return options;
    }());
    ASSERT_TRUE(result.exited(0)) << result.describe();
    // All ten sensors are developed, though only five of the images are blended.
    for (int sensor = 0; sensor < 10; ++sensor)
        EXPECT_TRUE(developedExists(dir.path(), 1, sensor)) << sensor;

    // The trace: configure for five images of 752 x 480, and compute given the
    // developed records of sensors 0, 2, 4, 6 and 8, in that order.
    const std::vector<TracedCall> calls = readTrace(dir / "trace");
    const std::vector<TracedCall> configures = callsOf(calls, "configure");
    ASSERT_EQ(configures.size(), 1u);
    EXPECT_EQ(configures[0].arg("n"), "5");
    EXPECT_EQ(configures[0].arg("widths"), "752,752,752,752,752");
    // Each sensor takes two filterImage calls, one of them for debayering. Keeping only the calls
    // on the module constructed as class "imf" leaves one output per sensor, so the index in this
    // list is the sensor number.
    std::vector<std::string> developedNames; // the image filter's outputs, sensor by sensor
    std::string imageFilter;
    for (const TracedCall& call : callsOf(calls, "kyvraConstructModule"))
        if (call.arg("class") == "imf")
            imageFilter = call.result("module");
    for (const TracedCall& call : callsOf(calls, "filterImage"))
        if (call.arg("module") == imageFilter)
            developedNames.push_back(imageName(call.result("out")));
    // Guards the fixed indices up to 8 used below.
    ASSERT_EQ(developedNames.size(), 10u);
    const std::vector<TracedCall> computes = callsOf(calls, "compute");
    ASSERT_EQ(computes.size(), 1u);
    std::vector<std::string> blended;
    for (const std::string& image : splitList(computes[0].arg("images")))
        blended.push_back(imageName(image));
    EXPECT_EQ(blended, (std::vector<std::string>{developedNames[0], developedNames[2], developedNames[4],
                                                 developedNames[6], developedNames[8]}));

    // The pixels: the blender configured with the even sensors' calibration.
    LibraryOracle oracle(recording, range(0, 2, 10));
    // Position i holds sensor 2 * i, matching the order of range(0, 2, 10) given to the oracle.
    std::vector<cv::Mat> even;
    for (int sensor = 0; sensor < 10; sensor += 2)
        even.push_back(reversedChannels(oracle.filtered(rawTestImage(recording.width, recording.height, 1, sensor))));
    EXPECT_TRUE(samePixels(readWrittenImage(dir / stitchedImageFileName(1)), oracle.stitched(even)));
}

TEST(DevelopPixels, AStereoModelRecordingOfFewerSensorsConfiguresTheBlenderForTheImagesItGets)
{
    for (int sensorCount : {1, 2, 3, 8}) {
        TempDir dir;
        TestRecording recording = stereoRigRecording();
        recording.sensorCount = sensorCount;
        // The sensor list must shrink along with sensorCount, before the recording is written, so
        // that the two agree.
        recording.sensors.resize(static_cast<size_t>(sensorCount));
        recording.stitching[3] = 0; // fewer than five directions do not go round: no crop
        writeRecording(dir.path(), recording, 1);
        Launch options;
        options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();

        const ProgramEnd result = runDevelop(dir.path(), options);

        ASSERT_TRUE(result.exited(0)) << sensorCount << " sensors: " << result.describe();
        // Half the sensors, rounded up, because sensor 0 counts as even: 1 and 2 sensors give 1
        // image, 3 give 2 and 8 give 4.
        const size_t expected = (static_cast<size_t>(sensorCount) + 1) / 2;
        const std::vector<TracedCall> calls = readTrace(dir / "trace");
        const std::vector<TracedCall> configures = callsOf(calls, "configure");
        ASSERT_EQ(configures.size(), 1u);
        EXPECT_EQ(configures[0].arg("n"), std::to_string(expected)) << sensorCount << " sensors";
        const std::vector<TracedCall> computes = callsOf(calls, "compute");
        ASSERT_EQ(computes.size(), 1u);
        EXPECT_EQ(splitList(computes[0].arg("images")).size(), expected) << sensorCount << " sensors";
        // The count alone would also be right if a slot held no image, so each entry is checked as
        // well.
        for (const std::string& image : splitList(computes[0].arg("images")))
            EXPECT_NE(imageName(image), "null") << sensorCount << " sensors";
    }
}
