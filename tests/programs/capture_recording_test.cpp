// What a capture leaves on disk: the raw records' pixels, files that are
// complete even after SIGKILL, and a recording that replays byte for byte.
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "files/atomic_file.h"
#include "capture_support.h"
#include "image_bridge/image_bridge.h"
#include "kyvra.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"

namespace {

// Tests here run rig_capture as a separate process and judge only what it left in its directory.
// Where the true pixels are needed, an InProcessRig reads the same rig inside the test process.
class CaptureRecordingTest : public ProgramTest {
protected:
    // Captures into `directory` until frame set `frames` was announced, then stops it.
    ProgramEnd record(const std::filesystem::path& directory, const std::string& rigs, int frames)
    {
        // `rigs` goes unchanged into MORVEX_SIM_RIGS, so a caller can pass a rig file, a rig name
        // or the directory of an earlier recording.
        Launch run = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigs}});
        run.workingDirectory = directory;
        RunningProgram program(run);
        // The newline in the pattern keeps frame set 2 from matching "Captured frame: 20". This is
        // an EXPECT_ because ASSERT_ cannot be used in a function that returns a value; after a
        // failed wait the program is still signalled and waited for.
        EXPECT_TRUE(program.waitForErr("Captured frame: " + std::to_string(frames) + "\n")) << program.err();
        // The capture keeps running until the signal takes effect, so more than `frames` frame
        // sets may be on disk. A test that needs the real number reads it with
        // capturedFrameSets().
        program.sendSignal(SIGINT);
        return program.wait();
    }
};

// Reads frame sets of raw images in this process, as rig_capture does.
class InProcessRig {
public:
    explicit InProcessRig(const std::string& rigs)
    {
        ::setenv("MORVEX_SIM_RIGS", rigs.c_str(), 1);
        // The sensors the program runner gives the capture: ideal ones.
        ::setenv("MORVEX_SIM_PHOTOMETRY", "none", 1);
        ::unsetenv("MORVEX_SIM_FAIL");
        ::unsetenv("MORVEX_SIM_TRACE");
        EXPECT_EQ(kyvraInitialize(), 0);
        EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list_), 0);
        EXPECT_EQ(kyvraOpenDevice(list_->cid[0], &device_), 0);
        EXPECT_EQ(kyvraGetDeviceValuei(device_, KYVRA_SENSOR_COUNT, &sensors_), 0);
    }
    ~InProcessRig()
    {
        // Released in reverse order of acquisition, with the library shut down last. The variables
        // are cleared afterwards so that later tests in this process do not inherit them.
        kyvraCloseDevice(device_);
        kyvraFreeDeviceList(list_);
        kyvraShutdown();
        ::unsetenv("MORVEX_SIM_RIGS");
        ::unsetenv("MORVEX_SIM_PHOTOMETRY");
    }
    int sensors() const { return sensors_; }

    // The next frame set's raw records, handed to `use` and released after.
    template <typename Use>
    void readFrameSet(Use use)
    {
        std::vector<int> types(static_cast<size_t>(sensors_));
        for (int k = 0; k < sensors_; ++k)
            types[static_cast<size_t>(k)] = KYVRA_RAW_IMAGE0 + k;
        // Entry k of `images` receives the record asked for by entry k of `types`, so the position
        // is the sensor index.
        std::vector<_KyvraImage*> images(types.size(), nullptr);
        ASSERT_EQ(kyvraDeviceReadData(device_, sensors_, types.data(), nullptr, images.data(), 1), 0);
        for (int k = 0; k < sensors_; ++k) {
            // The record is only valid during this call. An ASSERT_ that fails inside `use`
            // returns from `use` alone, so the image is still freed.
            use(k, *images[static_cast<size_t>(k)]);
            kyvraFreeImage(images[static_cast<size_t>(k)]);
        }
    }

private:
    _KyvraDeviceList* list_ = nullptr;
    KyvraDevice device_ = nullptr;
    int sensors_ = 0;
};

TEST_F(CaptureRecordingTest, FramesHoldTheRawRecordsPixelsAsImwriteWritesThem)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string rig = rigFile("mono", kMonoRigTwoSensors);
    const ProgramEnd end = record(work.path(), rig, 3);
    ASSERT_TRUE(end.exited(0)) << end.describe();

    InProcessRig sameRig(rig);
    for (int frame = 1; frame <= 3; ++frame) {
        sameRig.readFrameSet([&](int sensor, const _KyvraImage& record) {
            cv::Mat view;
            convertRawImage(record, view);
            const std::filesystem::path file = work.path() / rawFrameFileName(frame, sensor);
            const cv::Mat stored = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
            ASSERT_EQ(stored.size(), view.size()) << file;
            EXPECT_EQ(cv::norm(stored, view, cv::NORM_INF), 0.0) << file;
            // Exactly the bytes cv::imwrite gives for the view.
            const std::filesystem::path reference = files.path() / "reference.bmp";
            ASSERT_TRUE(cv::imwrite(reference.string(), view));
            EXPECT_EQ(readFile(file), readFile(reference)) << file;
        });
    }
}

TEST_F(CaptureRecordingTest, KilledCaptureLeavesOnlyCompleteFrameFiles)
{
    // One large sensor: quick to start, and files big enough that a kill
    // often lands inside a write.
    const Launch capture = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("wide", kWideRigOneSensor)}});
    forEachKilledCapture(capture, work.path(), 8, 60, [](const std::filesystem::path& directory,
                                                          const std::string& context) {
        const auto frames = rawFramesIn(directory);
        int expectedFrame = 1;
        for (const auto& [frame, sensors] : frames) {
            EXPECT_EQ(frame, expectedFrame++) << context << ": frame sets without gaps";
            if (frame != frames.rbegin()->first) {
                EXPECT_EQ(sensors.size(), 1u) << context << ": frame set " << frame << " is complete";
            }
            for (int sensor : sensors) {
                const std::filesystem::path file = directory / rawFrameFileName(frame, sensor);
                EXPECT_EQ(std::filesystem::file_size(file), 1078u + 1504u * 960u) << context << ": " << file;
                const cv::Mat image = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
                EXPECT_EQ(image.size(), cv::Size(1504, 960)) << context << ": " << file << " decodes";
            }
        }
        for (const std::string& other : otherFilesIn(directory)) {
            std::string head;
            EXPECT_TRUE(temporaryNameHead(other, head)) << context << ": " << other;
            EXPECT_EQ(head.rfind("Frame-", 0), 0u) << context << ": " << other;
        }
        // A line only for a file that is whole, and every line true.
        EXPECT_EQ(checksumProblemsIn(directory, false), std::vector<std::string>{}) << context;
    });
}

TEST_F(CaptureRecordingTest, APacedCaptureWaitsForEachFrameSetInsteadOfAskingAgainAndAgain)
{
    SKIP_UNLESS_REAL_KERNEL();
    // At 5 frame sets a second each read waits for its frame set: every
    // read the trace shows delivered one, none came back empty.
    Launch run = launch(RIG_CAPTURE, {},
                        {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}, {"MORVEX_SIM_FPS", "5"}});
    RunningProgram program(run);
    ASSERT_TRUE(program.waitForErr("Captured frame: 3\n")) << program.err();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const int captured = capturedFrameSets(end.err);
    EXPECT_GE(captured, 3);
    int reads = 0;
    for (const std::string& line : traceLines()) {
        if (line.rfind("kyvraDeviceReadData", 0) == 0) {
            ++reads;
            EXPECT_NE(line.find(" -> 0 "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(reads, captured) << "a read per frame set";
}

TEST_F(CaptureRecordingTest, CapturingARecordingReproducesItByteForByte)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::filesystem::path original = work.path() / "original";
    const std::filesystem::path copy = work.path() / "copy";
    std::filesystem::create_directory(original);
    std::filesystem::create_directory(copy);
    const ProgramEnd first = record(original, "vorlin6kq2v418", 2);
    ASSERT_TRUE(first.exited(0)) << first.describe();
    const int recorded = capturedFrameSets(first.err);
    ASSERT_GE(recorded, 2);

    // Past the end the replay starts over, so the copy runs a little longer.
    const ProgramEnd second = record(copy, original.string(), recorded + 2);
    ASSERT_TRUE(second.exited(0)) << second.describe();
    const int copied = capturedFrameSets(second.err);

    EXPECT_EQ(readFile(copy / "device_info"), readFile(original / "device_info"));
    for (int frame = 1; frame <= copied; ++frame)
        for (int sensor = 0; sensor < 5; ++sensor) {
            const int source = (frame - 1) % recorded + 1;
            EXPECT_EQ(readFile(copy / rawFrameFileName(frame, sensor)),
                      readFile(original / rawFrameFileName(source, sensor)))
                << "frame set " << frame << ", sensor " << sensor;
        }
}

} // namespace
