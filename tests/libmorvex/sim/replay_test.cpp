// A recording played back: frame order, wrap-around, incomplete frame sets,
// files that do not fit, and byte-exact frames.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "rig_text.h"
#include "runtime/status.h"
#include "sim/replay.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;

// Read in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string and no failure.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test an empty directory to build its recording in. Nothing is opened here: a test
// writes its files first and then calls RecordingReplay::open.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep tests that run at the same time out of each other's
        // directories. What an earlier run with the same name left behind is removed first.
        dir_ = fs::temp_directory_path() / ("simproc-replay-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeDeviceInfo(const RigDescription& rig)
    {
        std::ofstream(dir_ / "device_info") << testing_support::deviceInfoText(rig);
    }

    // A raw frame whose every pixel tells frame set and sensor apart, with
    // a gradient so that rows and columns are told apart too.
    static cv::Mat frameContent(int64_t frameNumber, int sensor, cv::Size size)
    {
        // The sum wraps at 256 in the cast. Frame 2, sensor 1 has 80 + 7 + 3 + 4 = 94 at row 1,
        // column 4; frame 6, sensor 1 reaches 279 in its last pixel at 12 x 8, stored as 23.
        // Comparisons still hold because the expected picture is computed the same way.
        cv::Mat image(size, CV_8UC1);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                image.at<uchar>(y, x) = static_cast<uchar>(40 * frameNumber + 7 * sensor + 3 * y + x);
        return image;
    }

    // Replaces a file that is already there, which tests use to spoil one frame of a good
    // recording. A failed assertion leaves this helper but not the test that called it.
    void writeFrame(int64_t frameNumber, int sensor, const cv::Mat& image)
    {
        ASSERT_TRUE(cv::imwrite((dir_ / replayRawFrameFileName(frameNumber, sensor)).string(), image));
    }

    // device_info of `rig` and complete frame sets 1 .. sets.
    void writeRecording(const RigDescription& rig, int sets)
    {
        writeDeviceInfo(rig);
        for (int n = 1; n <= sets; ++n)
            for (int k = 0; k < rig.sensorCount; ++k)
                writeFrame(n, k, frameContent(n, k, {rig.width, rig.height}));
    }

    fs::path dir_;
};

// The frame number is padded to six digits and grows beyond that instead of being cut; the sensor
// number is not padded.
TEST(ReplayNames, RawFrameFileNames)
{
    EXPECT_EQ(replayRawFrameFileName(1, 0), "Frame-000001-RAW_IMAGE0.bmp");
    EXPECT_EQ(replayRawFrameFileName(999999, 2), "Frame-999999-RAW_IMAGE2.bmp");
    EXPECT_EQ(replayRawFrameFileName(1000000, 10), "Frame-1000000-RAW_IMAGE10.bmp");
}

TEST_F(ReplayTest, DeliversFrameSetsInOrderAndStartsOver)
{
    const RigDescription rig = testing_support::sampleRig(2);
    writeRecording(rig, 3);
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->completeFrameSets(), 3);
    EXPECT_EQ(replay->rig().model, rig.model);
    EXPECT_EQ(replay->rig().sensorCount, 2);
    struct Case {
        int64_t frameIndex;
        int64_t frameNumber;
    };
    // Frame indices count from 0, file numbers from 1, so the number is index mod 3 plus 1: index
    // 8 gives 2 + 1 = 3, and 3000001 gives 1 + 1 = 2. The large index shows that wrapping holds
    // far into a long session.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 1}, Case{4, 2}, Case{8, 3}, Case{3000001, 2}}) {
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(testing::Message() << "frame index " << c.frameIndex << " sensor " << k);
            cv::Mat out;
            ASSERT_EQ(replay->rawImage(c.frameIndex, k, out), kOk);
            // Type and size are checked fatally before cv::norm, which throws when they differ.
            ASSERT_EQ(out.type(), CV_8UC1);
            ASSERT_EQ(out.size(), cv::Size(rig.width, rig.height));
            EXPECT_EQ(cv::norm(out, frameContent(c.frameNumber, k, out.size()), cv::NORM_INF), 0.0);
        }
    }
    cv::Mat out;
    // With two sensors the valid numbers are 0 and 1; these are the nearest ones outside on either
    // side.
    EXPECT_EQ(replay->rawImage(0, 2, out), kNoSuchSensor);
    EXPECT_EQ(replay->rawImage(0, -1, out), kNoSuchSensor);
}

// Frame sets count from 1 up to the first one that lacks a file, whatever
// comes after it.
TEST_F(ReplayTest, StopsAtTheFirstIncompleteFrameSet)
{
    // Sets 1 and 2 are complete, set 3 lacks sensor 1, and set 4 is complete again but must not
    // count.
    const RigDescription rig = testing_support::sampleRig(3);
    writeRecording(rig, 2);
    const cv::Size size(rig.width, rig.height);
    writeFrame(3, 0, frameContent(3, 0, size));
    writeFrame(3, 2, frameContent(3, 2, size));
    for (int k = 0; k < 3; ++k)
        writeFrame(4, k, frameContent(4, k, size));
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->completeFrameSets(), 2);
    cv::Mat out;
    // Index 2 wraps to frame set 1, as 2 mod 2 is 0. Had set 3 or 4 been counted, another picture
    // would come back.
    ASSERT_EQ(replay->rawImage(2, 1, out), kOk);
    EXPECT_EQ(cv::norm(out, frameContent(1, 1, size), cv::NORM_INF), 0.0);
}

// Each case builds one faulty recording in an empty directory and gives a part of the error that
// open must return. The faults in frames all concern set 1.
TEST_F(ReplayTest, RefusesRecordingsItCannotPlay)
{
    const RigDescription rig = testing_support::sampleRig(2);
    const cv::Size size(rig.width, rig.height);
    struct Case {
        const char* what;
        // Runs in the loop and not when the table is built, so the cases do not disturb each
        // other's files.
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"no device_info", [&] { writeFrame(1, 0, frameContent(1, 0, size)); },
         "rig file " + (dir_ / "device_info").string() + ": cannot be read (No such file or directory)"},
        {"device_info a FIFO",
         [&] {
             // Opening a FIFO for reading normally waits for a writer, and none comes here. The
             // refusal therefore has to come from the kind of file, before a plain open could hang
             // the test.
             ASSERT_EQ(::mkfifo((dir_ / "device_info").c_str(), 0644), 0);
             writeFrame(1, 0, frameContent(1, 0, size));
         },
         "rig file " + (dir_ / "device_info").string() + ": cannot be read (not a regular file)"},
        {"device_info linked to a device",
         [&] { fs::create_symlink("/dev/zero", dir_ / "device_info"); },
         "rig file " + (dir_ / "device_info").string() + ": cannot be read (not a regular file)"},
        {"first frame a FIFO",
         [&] {
             // A FIFO in place of a frame counts as a missing file, so set 1 is incomplete and
             // nothing is left to play, although set 2 is whole.
             writeRecording(rig, 2);
             fs::remove(dir_ / replayRawFrameFileName(1, 1));
             ASSERT_EQ(::mkfifo((dir_ / replayRawFrameFileName(1, 1)).c_str(), 0644), 0);
         },
         "no complete frame set"},
        {"first frame far larger than an image of the rig",
         [&] {
             // The file still begins with a valid bitmap, with 100000 bytes appended, so a decoder
             // might well accept it. It is the file size that has to give it away.
             writeRecording(rig, 1);
             std::ofstream(dir_ / replayRawFrameFileName(1, 0), std::ios::app) << std::string(100000, '\0');
         },
         "Frame-000001-RAW_IMAGE0.bmp cannot be read (larger than "},
        {"bad device_info", [&] { std::ofstream(dir_ / "device_info") << "model only"; },
         "rig file " + (dir_ / "device_info").string() + ": "},
        {"no frame set", [&] { writeDeviceInfo(rig); }, "no complete frame set"},
        {"first frame set incomplete",
         [&] {
             // Set 2 is complete, but counting starts at 1 and stops there for want of sensor 0.
             writeDeviceInfo(rig);
             writeFrame(1, 1, frameContent(1, 1, size));
             writeFrame(2, 0, frameContent(2, 0, size));
             writeFrame(2, 1, frameContent(2, 1, size));
         },
         "no complete frame set"},
        {"first frame of another size",
         [&] {
             // The spoilt frame is a proper bitmap, 14 pixels wide where the rig has 12, so the
             // size is compared after decoding or reading its header.
             writeRecording(rig, 2);
             writeFrame(1, 1, frameContent(1, 1, {rig.width + 2, rig.height}));
         },
         "Frame-000001-RAW_IMAGE1.bmp is 14 x 8, device_info says 12 x 8"},
        {"first frame not an image",
         [&] {
             // Opening the stream without append empties the good bitmap first, so just the text
             // remains.
             writeRecording(rig, 1);
             std::ofstream(dir_ / replayRawFrameFileName(1, 0)) << "not a bitmap";
         },
         "Frame-000001-RAW_IMAGE0.bmp cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty directory; leftovers of the previous one could complete
        // a frame set or supply a device_info.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.make();
        std::string error;
        EXPECT_FALSE(RecordingReplay::open(dir_.string(), error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(RecordingReplay::open((dir_ / "nowhere").string(), error));
    EXPECT_EQ(error, "recording " + (dir_ / "nowhere").string() + ": not a directory");
}

// Timestamps are optional: where the file cannot be used, the recording still opens and has no
// stamps. A FIFO could block a plain read and /dev/zero has no end, so the kind of file has to be
// looked at first, through a link as well.
TEST_F(ReplayTest, TimestampsThatAreNoRegularFileAreNoTimestamps)
{
    const RigDescription rig = testing_support::sampleRig(1);
    for (const bool fifo : {true, false}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        writeRecording(rig, 2);
        if (fifo)
            ASSERT_EQ(::mkfifo((dir_ / "timestamps.csv").c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/zero", dir_ / "timestamps.csv");
        std::string error;
        const auto replay = RecordingReplay::open(dir_.string(), error);
        ASSERT_TRUE(replay) << error;
        EXPECT_FALSE(replay->recordedStamp(0, 0).has_value());
    }
}

TEST_F(ReplayTest, RigWithoutSensorsNeedsNoFrames)
{
    // Without sensors there is no file that could be missing, so zero frame sets are accepted
    // here, while a rig with sensors is refused for the same count.
    writeDeviceInfo(testing_support::sampleRig(0));
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->completeFrameSets(), 0);
    cv::Mat out;
    EXPECT_EQ(replay->rawImage(0, 0, out), kNoSuchSensor);
}

// A later frame that does not fit is only found when it is read: the read
// says so and delivers a black frame of the rig's size.
TEST_F(ReplayTest, LaterFrameOfAnotherSizeGivesAnErrorStatus)
{
    // The size of set 1 is checked on opening, as the refusals above show, so the misfit is put
    // into set 2 and open succeeds.
    const RigDescription rig = testing_support::sampleRig(1);
    writeRecording(rig, 2);
    writeFrame(2, 0, frameContent(2, 0, {rig.width, rig.height + 1}));
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    cv::Mat out;
    // Index 1 is frame number 2. The output is filled in spite of the error, so a caller gets a
    // picture of the expected size either way.
    EXPECT_EQ(replay->rawImage(1, 0, out), kBadRigFile);
    ASSERT_EQ(out.size(), cv::Size(rig.width, rig.height));
    EXPECT_EQ(cv::countNonZero(out), 0);
    // Index 2 wraps to the good first frame: one bad frame does not stop the playback.
    EXPECT_EQ(replay->rawImage(2, 0, out), kOk);
}

// Written again the way a capture writes it, a replayed frame gives the
// recorded file byte for byte.
TEST_F(ReplayTest, FramesComeBackByteForByte)
{
    // Colour 0 makes the sensors mono, so the odd size does not cut through a colour mosaic. BMP
    // rows are padded to multiples of four bytes, here from 33 to 36.
    RigDescription rig = testing_support::sampleRig(2, 0);
    rig.width = 33; // rows of a width that BMP pads
    rig.height = 7;
    writeDeviceInfo(rig);
    // A fixed seed gives the same noise in every run. The upper bound of fill is exclusive, so 256
    // lets all byte values occur.
    cv::RNG rng(11);
    for (int n = 1; n <= 2; ++n) {
        for (int k = 0; k < 2; ++k) {
            cv::Mat noise(rig.height, rig.width, CV_8UC1);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            writeFrame(n, k, noise);
        }
    }
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    // Lies among the frames but does not carry a frame name, and the replay is already open, so it
    // is not taken for one.
    const fs::path copy = dir_ / "copy.bmp";
    for (int n = 1; n <= 2; ++n) {
        for (int k = 0; k < 2; ++k) {
            cv::Mat out;
            ASSERT_EQ(replay->rawImage(n - 1, k, out), kOk);
            ASSERT_TRUE(cv::imwrite(copy.string(), out));
            EXPECT_EQ(fileBytes(copy), fileBytes(dir_ / replayRawFrameFileName(n, k))) << "frame " << n << " sensor " << k;
        }
    }
}

// The caller's matrix is the caller's: writing into it changes no later
// read, and a view over a record's padded rows is filled in place.
TEST_F(ReplayTest, OutputIsTheCallersOwn)
{
    const RigDescription rig = testing_support::sampleRig(1);
    writeRecording(rig, 1);
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error);
    ASSERT_TRUE(replay) << error;
    const cv::Mat expected = frameContent(1, 0, {rig.width, rig.height});
    cv::Mat first;
    ASSERT_EQ(replay->rawImage(0, 0, first), kOk);
    // Blackens the delivered frame. If it shared its pixels with the replay's cache, the next read
    // of the same frame would come back black.
    first.setTo(0);
    // Rows of 16 bytes for 12 pixels, which leaves four bytes of padding per row. The filling of
    // 0xAB shows whether a read writes beyond the pixels.
    std::vector<uchar> buffer(static_cast<size_t>(rig.height) * 16, 0xAB);
    cv::Mat view(rig.height, rig.width, CV_8UC1, buffer.data(), 16);
    // With a single frame set, index 1 wraps to the frame that was just blackened. The view
    // already has the right size and type, so it must be filled where it is; the unchanged data
    // pointer proves that no new buffer was allocated.
    ASSERT_EQ(replay->rawImage(1, 0, view), kOk);
    EXPECT_EQ(view.data, buffer.data());
    EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0.0);
    // Byte 12 is the first padding byte of row 0.
    EXPECT_EQ(buffer[static_cast<size_t>(rig.width)], 0xAB) << "row padding stays untouched";
}

// However long the recording, no more than the budget stays decoded.
TEST_F(ReplayTest, CacheStaysWithinItsBudget)
{
    // Twelve frames of 12 x 8 = 96 bytes make 1152 bytes, against a budget of five frames or 480
    // bytes. The replay has to drop frames and decode them again.
    const RigDescription rig = testing_support::sampleRig(2);
    writeRecording(rig, 6);
    const size_t frameBytes = static_cast<size_t>(rig.width * rig.height);
    std::string error;
    const auto replay = RecordingReplay::open(dir_.string(), error, 5 * frameBytes);
    ASSERT_TRUE(replay) << error;
    // Thirty indices go through the six sets five times, so frames that were dropped are asked for
    // again and must still be right.
    for (int64_t i = 0; i < 30; ++i) {
        for (int k = 0; k < 2; ++k) {
            cv::Mat out;
            ASSERT_EQ(replay->rawImage(i, k, out), kOk);
            ASSERT_EQ(cv::norm(out, frameContent(i % 6 + 1, k, out.size()), cv::NORM_INF), 0.0);
            ASSERT_LE(replay->cachedBytes(), 5 * frameBytes);
        }
    }
    // Shows that the cache is in use; one that held nothing would meet the limit trivially.
    EXPECT_GT(replay->cachedBytes(), 0u);
}

} // namespace
} // namespace morvex
