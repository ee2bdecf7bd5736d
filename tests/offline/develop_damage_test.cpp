// rig_develop tells the end of a recording (a raw frame file that does not
// exist) from damage (one that exists but cannot be used), refuses inputs
// that are not regular files at once, and says truly what is wrong with a
// device_info, with no line of OpenCV's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "develop_expectations.h"
#include "recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Long enough for any run here, short enough that a program blocked on a
// FIFO fails the test instead of stalling it.
Launch bounded()
{
    Launch options;
    options.timeout = std::chrono::seconds(30);
    return options;
}

// The lines of a run that develops frame set 1 of a mono recording of
// sensorCount sensors and then meets damage at sensor 0 of frame set 2.
std::vector<std::string> linesUpToDamage(int sensorCount, const std::string& damageLine)
{
    std::vector<std::string> lines = progressLines(sensorCount, 1, 0);
    lines.back() = damageLine; // instead of the closing line
    return lines;
}

} // namespace

TEST(DevelopDamage, ARawFrameFileThatExistsButCannotBeUsedEndsWithStatus4)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        std::string reason;
    };
    const Case cases[] = {
        {"truncated",
         [](const fs::path& file) {
             const std::string bytes = readFile(file);
             writeFile(file, bytes.substr(0, bytes.size() / 2));
         },
         "it is not a whole image"},
        {"not an image", [](const fs::path& file) { writeFile(file, "this is no bitmap\n"); }, "it is not a whole image"},
        {"empty", [](const fs::path& file) { writeFile(file, ""); }, "it is not a whole image"},
        {"a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         "it is not a regular file"},
        {"a directory",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         "it is not a regular file"},
        {"a link to a device",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("/dev/zero", file);
         },
         "it is not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 3);
        c.damage(dir / rawFrameFileName(2, 0));

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        EXPECT_TRUE(result.exited(4)) << c.what << ": " << result.describe();
        // One line naming the file, nothing of OpenCV's, nothing after it.
        EXPECT_EQ(result.errLines(),
                  linesUpToDamage(2, "Damaged raw frame file " + rawFrameFileName(2, 0) + ": " + c.reason))
            << c.what;
        EXPECT_TRUE(stitchedExists(dir.path(), 1)) << c.what << ": what was developed before stays";
        EXPECT_FALSE(developedExists(dir.path(), 3, 0)) << c.what << ": nothing after it is developed";
    }
}

TEST(DevelopDamage, ALinkToARegularRawFrameFileIsFollowed)
{
    TempDir dir;
    TempDir elsewhere;
    writeRecording(dir.path(), monoRecording(2), 1);
    fs::rename(dir / rawFrameFileName(1, 1), elsewhere / "raw.bmp");
    fs::create_symlink(elsewhere / "raw.bmp", dir / rawFrameFileName(1, 1));

    const ProgramEnd result = runDevelop(dir.path(), bounded());

    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.errLines(), progressLines(2, 1, 0));
}

TEST(DevelopDamage, ADeviceInfoThatIsNoRegularFileOrTooLargeEndsAtOnceWithStatus1)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::string line;
    };
    const std::string notRegular = "device_info cannot be a rig description: it is not a regular file";
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, notRegular},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, notRegular},
        {"a directory", [](const fs::path& file) { fs::create_directory(file); }, notRegular},
        {"over a mebibyte",
         [](const fs::path& file) {
             writeFile(file, deviceInfoText(defaultRigRecording()) + std::string(1 << 20, '\n'));
         },
         "device_info cannot be a rig description: it is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRawFrames(dir.path(), defaultRigRecording(), 1);
        c.make(dir / "device_info");

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        EXPECT_TRUE(result.exited(1)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << c.what;
    }
}

TEST(DevelopDamage, AMalformedDeviceInfoIsDescribedAsItIs)
{
    const std::string valid = deviceInfoText(defaultRigRecording());
    // The n-th whitespace-separated token (from 0) of valid replaced.
    auto withToken = [&](int n, const std::string& token) {
        size_t pos = 0;
        for (int i = 0;; ++i) {
            pos = valid.find_first_not_of(" \n", pos);
            const size_t end = valid.find_first_of(" \n", pos);
            if (i == n)
                return valid.substr(0, pos) + token + valid.substr(end);
            pos = end;
        }
    };
    struct Case {
        std::string what;
        std::string text;
        int exitCode;
        std::string firstLine;
    };
    const int kCountToken = 3, kCropToken = 16, kFirstReal = 17;
    const Case cases[] = {
        {"count too large for 32 bits", withToken(kCountToken, "99999999999999999999"), 1,
         "device_info gives a sensor count of \"99999999999999999999\"; a rig has 1 to 10 sensors"},
        {"count not a number", withToken(kCountToken, "five"), 1,
         "device_info gives a sensor count of \"five\"; a rig has 1 to 10 sensors"},
        {"colour flag not a number", withToken(2, "yes"), 1,
         "device_info holds \"yes\" where an integer belongs, before its sensor count"},
        {"ends before the count", "vorlin6kq2v418 TEST-00001 1\n", 1, "device_info ends before its sensor count"},
        {"crop not a number", withToken(kCropToken, "x"), 0,
         "device_info holds \"x\" in its parameter line where an integer belongs; it and every value after it are 0"},
        {"nan in sensor 2", withToken(kFirstReal + 2 * 26 + 3, "nan"), 0,
         "device_info holds \"nan\" in the calibration of sensor 2 where a number belongs; it and every value after "
         "it are 0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "device_info", c.text);
        writeRawFrames(dir.path(), defaultRigRecording(), 1);

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        // With zeros in the calibration the blender may refuse; the line
        // about the file comes first either way.
        if (c.exitCode == 0)
            EXPECT_TRUE(result.exited(0) || result.aborted()) << c.what << ": " << result.describe();
        else
            EXPECT_TRUE(result.exited(c.exitCode)) << c.what << ": " << result.describe();
        ASSERT_FALSE(result.errLines().empty()) << c.what;
        EXPECT_EQ(result.errLines()[0], c.firstLine) << c.what;
    }
}
