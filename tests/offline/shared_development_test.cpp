// The development of one frame set in memory, shared by rig_develop and the
// live preview: the same pixels as rig_develop's files for the same raw
// frames, and a library's refusal handed back to the caller, never an end of
// the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "develop_expectations.h"
#include "kyvra.h"
#include "library_oracle.h"
#include "recording/recording_layout.h"
#include "development/rig_development.h"
#include "development/rig_values.h"
#include "base/printable_text.h"
#include "test_recording.h"

// The library's text for a status, asked directly.
static std::string libraryText(int status)
{
    // Zeroed, so the text reads as empty if the library writes nothing. It goes through printable
    // because the tests compare it for equality with what describe gives.
    char text[1024] = {};
    kyvraGetErrorString(status, text, sizeof text);
    return printable(text);
}

// Lets GoogleTest print a LibraryProblem when a comparison fails. It stays outside the unnamed
// namespace so that argument-dependent lookup finds it from GoogleTest's templates.
std::ostream& operator<<(std::ostream& out, const LibraryProblem& problem)
{
    return out << "problem " << static_cast<int>(problem.kind) << " status " << problem.status << ": " << problem.text;
}

namespace {

// The library initialised for one test, shut down after it.
class SharedDevelopment : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a library that
    // did not initialise.
    void SetUp() override { ASSERT_EQ(kyvraInitialize(), KYVRA_SUCCESS); }
    // Runs after the test body has returned, so a RigDevelopment local to the test is destroyed
    // before the library shuts down.
    void TearDown() override { kyvraShutdown(); }
};

// A development constructed and configured from `values`; the blender's
// problem, if any, in `blenderProblem`.
std::unique_ptr<RigDevelopment> configured(const RigValues& values, std::optional<LibraryProblem>& blenderProblem)
{
    // The checks are EXPECT_EQ because the ASSERT macros return without a value, which a function
    // with a result cannot do. The blender's problem is handed out instead of checked, since one
    // test wants a refusal and another wants none.
    auto development = std::make_unique<RigDevelopment>();
    EXPECT_EQ(development->constructModules(), std::nullopt);
    EXPECT_EQ(development->configureImageFilter(values.header), std::nullopt);
    blenderProblem = development->configureBlender(values);
    return development;
}

// The stitching crop (token 16 of device_info) set to a value the stand-in's
// blender refuses.
constexpr int kStitchingCropToken = 16;

} // namespace

TEST_F(SharedDevelopment, GivesTheSamePixelsAsRigDevelopsFilesForTheSameRawFrames)
{
    struct Case {
        const char* rig;
        TestRecording recording;
    };
    // Between them the rigs take the colour and the mono path, and different sensor arrangements.
    const Case cases[] = {
        {"default colour rig", defaultRigRecording()},
        {"mono rig of three", monoRecording(3)},
        {"stereo rig", stereoRigRecording()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), c.recording, 2);
        // The program writes the reference files first; the same raw frames are then developed in
        // this process and compared with them.
        const ProgramEnd developed = runDevelop(dir.path());
        ASSERT_TRUE(developed.exited(0)) << c.rig << ": " << developed.describe();

        const RigValues values = readRigValues(deviceInfoText(c.recording));
        ASSERT_EQ(checkRigValues(values), std::nullopt) << c.rig;
        std::optional<LibraryProblem> blenderProblem;
        // One development serves both frame sets of a rig, so its modules carry over from the
        // first to the second.
        std::unique_ptr<RigDevelopment> development = configured(values, blenderProblem);
        ASSERT_EQ(blenderProblem, std::nullopt) << c.rig;

        // Frame set 2 after 1, as rig_develop went: a module that kept
        // anything of the frame set before would show.
        for (int frameNumber = 1; frameNumber <= 2; ++frameNumber) {
            const std::vector<cv::Mat> raws = rawTestFrameSet(c.recording, frameNumber);
            FrameSetDevelopment result;
            // With true a panorama is expected in the result; the test of a refused blender passes
            // false and expects none.
            ASSERT_EQ(developFrameSet(*development, raws, true, result), std::nullopt) << c.rig;
            // Fatal, because the loop below indexes result.sensors up to the recording's sensor
            // count.
            ASSERT_EQ(result.sensors.size(), static_cast<size_t>(c.recording.sensorCount)) << c.rig;
            for (int sensor = 0; sensor < c.recording.sensorCount; ++sensor) {
                const cv::Mat file = readWrittenImage(dir / developedImageFileName(frameNumber, sensor));
                EXPECT_TRUE(samePixels(result.sensors[static_cast<size_t>(sensor)].image, file))
                    << c.rig << ", frame set " << frameNumber << ", sensor " << sensor;
            }
            // Fatal as well, since the next check dereferences the panorama.
            ASSERT_TRUE(result.panorama.has_value()) << c.rig;
            EXPECT_TRUE(samePixels(result.panorama->image, readWrittenImage(dir / stitchedImageFileName(frameNumber))))
                << c.rig << ", frame set " << frameNumber;
        }
    }
}

TEST_F(SharedDevelopment, ARefusedBlenderIsHandedBackWithTheLibrarysReasonAndTheSensorsStillDevelop)
{
    const TestRecording recording = defaultRigRecording();
    // Only the crop token changes, to 2. The value has to pass checkRigValues, so that the refusal
    // comes from configureBlender and not from the program's own check.
    const RigValues values = readRigValues(withToken(deviceInfoText(recording), kStitchingCropToken, "2"));
    ASSERT_EQ(checkRigValues(values), std::nullopt) << "the library judges a stitching value, not the program";

    std::optional<LibraryProblem> blenderProblem;
    std::unique_ptr<RigDevelopment> development = configured(values, blenderProblem);

    // Still here: the refusal came back instead of ending the process.
    ASSERT_TRUE(blenderProblem.has_value());
    EXPECT_EQ(blenderProblem->kind, LibraryProblem::Kind::Status);
    EXPECT_NE(blenderProblem->status, KYVRA_SUCCESS);
    EXPECT_NE(describe(*blenderProblem).find("stitching crop"), std::string::npos) << describe(*blenderProblem);
    // Comparing with the text asked for directly shows that describe adds nothing to the library's
    // words and drops nothing from them.
    EXPECT_EQ(describe(*blenderProblem), libraryText(blenderProblem->status)) << "the library's own text";

    // configured had set up the image filter before the blender refused, so the sensors can still
    // be developed with the same object.
    const std::vector<cv::Mat> raws = rawTestFrameSet(recording, 1);
    FrameSetDevelopment result;
    ASSERT_EQ(developFrameSet(*development, raws, false, result), std::nullopt);
    ASSERT_EQ(result.sensors.size(), raws.size());
    for (const DevelopedSensor& sensor : result.sensors) {
        EXPECT_EQ(sensor.image.size(), cv::Size(recording.width, recording.height));
        // The default rig is a colour one, so its developed images have three channels.
        EXPECT_EQ(sensor.image.channels(), 3);
    }
    EXPECT_FALSE(result.panorama.has_value());
}

TEST_F(SharedDevelopment, ARefusedFilterValueIsHandedBackNotAnEnd)
{
    // Token 6 is value 16 of the image filter; far outside what any filter takes.
    const RigValues values = readRigValues(withToken(deviceInfoText(defaultRigRecording()), 6, "-2147483648"));
    // The value is the smallest a 32-bit int can hold, so it still reads as a number and gets past
    // this check to the library.
    ASSERT_EQ(checkRigValues(values), std::nullopt);
    // Built step by step here, because configured expects configureImageFilter to succeed.
    RigDevelopment development;
    ASSERT_EQ(development.constructModules(), std::nullopt);
    const std::optional<LibraryProblem> problem = development.configureImageFilter(values.header);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, LibraryProblem::Kind::Status);
    EXPECT_EQ(describe(*problem), libraryText(problem->status));
}

// A plain TEST without the fixture: reading and checking the values is done without initialising
// the library.
TEST(RigValuesCheck, RefusesWhatNoLibraryCouldTakeInTheOrderItIsRead)
{
    const std::string text = deviceInfoText(defaultRigRecording());
    struct Case {
        std::string what;
        std::string text;
        bool unsupportedModel;
        std::string lineStart; // empty: taken
    };
    // Each case changes one token of a text that is otherwise accepted, so the refusal can only
    // come from that token. The last case breaks two, the model and the sensor count, to show
    // which is reported.
    const Case cases[] = {
        {"the default rig", text, false, ""},
        {"another model", withToken(text, 0, "other-rig"), true, "This example only works with"},
        {"no sensor", withToken(text, 3, "0"), false, "device_info gives a sensor count of 0"},
        {"eleven sensors", withToken(text, 3, "11"), false, "device_info gives a sensor count of 11"},
        {"a width of 0", withToken(text, 4, "0"), false, "device_info gives a sensor width of 0"},
        {"a calibration value of inf", withToken(text, 17, "inf"), false, "device_info gives the calibration value"},
        // The model comes first, whatever else is wrong.
        {"another model without sensors", withToken(withToken(text, 0, "x"), 3, "0"), true, "This example"},
    };
    for (const Case& c : cases) {
        const std::optional<RigValuesRefusal> refusal = checkRigValues(readRigValues(c.text));
        if (c.lineStart.empty()) {
            EXPECT_EQ(refusal.has_value(), false) << c.what << ": " << (refusal ? refusal->line : "");
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(refusal->unsupportedModel, c.unsupportedModel) << c.what;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // line begins with lineStart. The rest of the line is left open.
        EXPECT_EQ(refusal->line.rfind(c.lineStart, 0), 0u) << c.what << ": " << refusal->line;
    }
}

TEST(RigValuesCheck, AMovedSetOfValuesKeepsItsCalibrationRows)
{
    RigValues read = readRigValues(deviceInfoText(defaultRigRecording()));
    // Noted before the move, because read must not be relied on afterwards. The rows are raw
    // pointers into the storage of distortion, and row 0 starts at its first element.
    const double* firstRow = read.calibration.distortionRows[0];
    const RigValues moved = std::move(read);
    EXPECT_EQ(moved.calibration.distortionRows[0], firstRow);
    // An unchanged pointer alone would not be enough: it must also point into the storage that
    // moved now owns. A move that allocated new storage but kept the old rows would pass the line
    // above and fail here.
    EXPECT_EQ(moved.calibration.distortionRows[0], moved.calibration.distortion.data());
}
