// rig_develop judges a raw frame file by its header and its size before it
// reads it: a file of another image size, or far larger than any image file
// of the sensor size, ends the development at once with status 4 and one
// line, however large the file is. The huge files here are sparse: they take
// no disk space.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "develop_expectations.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kHundredGigabytes = uint64_t{100} << 30;

std::string encodedImage(const std::string& extension, const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
    return std::string(bytes.begin(), bytes.end());
}

// The file holds `start`, then a hole up to `size` bytes.
void writeSparse(const fs::path& file, const std::string& start, uint64_t size)
{
    writeFile(file, start);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
}

std::string damagedLine(const std::string& problem)
{
    return "Damaged raw frame file " + rawFrameFileName(2, 0) + ": " + problem;
}

std::string tooLargeLine(uint64_t size)
{
    return damagedLine("it has " + std::to_string(size) + " bytes, more than any 752 x 480 image file takes");
}

} // namespace

TEST(DevelopBoundedRead, ARawFrameOfAWrongFileSizeIsRefusedBeforeItIsRead)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        std::string line;
    };
    const std::string sensorPgm = "P5\n752 480\n255\n";
    // A few bytes that promise an image of 60000 x 60000: its IHDR says so,
    // its data is that of a small image.
    std::string bomb = encodedImage(".png", rawTestImage(37, 21, 2, 0));
    bomb.replace(16, 8, std::string("\x00\x00\xea\x60\x00\x00\xea\x60", 8));
    const Case cases[] = {
        {"100 GB of nothing", [](const fs::path& file) { writeSparse(file, "", kHundredGigabytes); },
         tooLargeLine(kHundredGigabytes)},
        {"the recorded frame, 100 GB long",
         [](const fs::path& file) { writeSparse(file, readFile(file), kHundredGigabytes); },
         damagedLine("it has " + std::to_string(kHundredGigabytes - 14 - 40 - 1024 - 752 * 480) +
                     " bytes more than its BMP header says")},
        {"a PGM of the sensor size, 100 GB long",
         [&](const fs::path& file) { writeSparse(file, sensorPgm, kHundredGigabytes); },
         tooLargeLine(kHundredGigabytes)},
        {"a PGM of the sensor size, 20 MB long",
         [&](const fs::path& file) { writeSparse(file, sensorPgm, 20000000); }, tooLargeLine(20000000)},
        {"a JPEG of 640 x 480, 100 GB long",
         [](const fs::path& file) {
             writeSparse(file, encodedImage(".jpg", rawTestImage(640, 480, 2, 0)), kHundredGigabytes);
         },
         rawFrameFileName(2, 0) + " is 640 x 480; the rig's sensors are 752 x 480"},
        {"a PNG that declares 60000 x 60000", [&](const fs::path& file) { writeFile(file, bomb); },
         rawFrameFileName(2, 0) + " is 60000 x 60000; the rig's sensors are 752 x 480"},
        {"a PGM that declares 32000 x 32000",
         [](const fs::path& file) { writeFile(file, "P5\n32000 32000\n255\n" + std::string(64, '\x7f')); },
         rawFrameFileName(2, 0) + " is 32000 x 32000; the rig's sensors are 752 x 480"},
        {"a PAM that declares 32000 x 32000",
         [](const fs::path& file) {
             writeFile(file, "P7\nWIDTH 32000\nHEIGHT 32000\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
                                 std::string(64, '\x7f'));
         },
         rawFrameFileName(2, 0) + " is 32000 x 32000; the rig's sensors are 752 x 480"},
        {"a TIFF whose directory, far into the file, declares 640 x 480",
         [](const fs::path& file) {
             // Little-endian TIFF; its one directory at byte 70000 holds
             // the width (tag 256) and the height (tag 257) as shorts.
             std::string tiff("II*\0", 4);
             tiff += std::string("\x70\x11\x01\x00", 4); // 70000
             tiff.resize(70000, '\0');
             tiff += std::string("\x02\x00", 2);
             tiff += std::string("\x00\x01\x03\x00\x01\x00\x00\x00\x80\x02\x00\x00", 12);
             tiff += std::string("\x01\x01\x03\x00\x01\x00\x00\x00\xe0\x01\x00\x00", 12);
             tiff += std::string(4, '\0');
             writeFile(file, tiff);
         },
         rawFrameFileName(2, 0) + " is 640 x 480; the rig's sensors are 752 x 480"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 3);
        c.damage(dir / rawFrameFileName(2, 0));

        Launch options;
        options.timeout = std::chrono::seconds(30);
        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.exited(4)) << c.what << ": " << result.describe();
        std::vector<std::string> expected = progressLines(2, 1, 0);
        expected.back() = c.line;
        EXPECT_EQ(result.errLines(), expected) << c.what;
        EXPECT_TRUE(stitchedExists(dir.path(), 1)) << c.what << ": what was developed before stays";
        EXPECT_FALSE(developedExists(dir.path(), 2, 0)) << c.what << ": the refused frame is not developed";
    }
}

TEST(DevelopBoundedRead, RawFramesOfTheRightSizeAreStillDevelopedInEveryFormat)
{
    // The bounds take every true file of the sensor size, noise included:
    // the hardest image to compress.
    for (const std::string extension : {".bmp", ".png", ".tiff", ".jpg", ".pgm"}) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 2);
        cv::Mat noise(480, 752, CV_8UC1);
        cv::randu(noise, 0, 256);
        writeFile(dir / rawFrameFileName(2, 1), encodedImage(extension, noise));

        const ProgramEnd result = runDevelop(dir.path());

        EXPECT_TRUE(result.exited(0)) << extension << ": " << result.describe();
        EXPECT_TRUE(stitchedExists(dir.path(), 2)) << extension;
    }
}
