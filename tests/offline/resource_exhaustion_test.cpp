// Out of memory and threads that cannot be started end rig_develop and
// panorama_compose with one line of their own and exit status 5, never with
// std::terminate; what is already on disk stays whole. The programs run with
// a limited address space (and, for threads, a stack limit larger than that
// space, so that no thread stack can be mapped).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "compose_inputs.h"
#include "develop_expectations.h"
#include "image_integrity.h"
#include "program_runner.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Room for the programs with their libraries and threads, but not for an
// image of 32000 x 32000 bytes.
constexpr long kAddressSpace = 768L << 20;

// A PGM whose header promises 32000 x 32000 pixels: a decoder allocates the
// whole image (about 1 GB) before it finds that the pixels are missing.
std::string hugePgmHeader()
{
    return "P5\n32000 32000\n255\n" + std::string(64, '\x7f');
}

// A Sun raster file whose header promises 32000 x 32000 pixels. rig_develop
// refuses a raw frame whose header declares another size than the sensors'
// before decoding it, for the formats whose headers it reads itself; this
// one's it leaves to the decoder, which allocates the whole image first.
std::string hugeSunRasterHeader()
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(".ras", cv::Mat(21, 37, CV_8UC1, cv::Scalar(0x7f)), bytes));
    const unsigned char side[4] = {0x00, 0x00, 0x7d, 0x00}; // 32000, big-endian
    std::copy(side, side + 4, bytes.begin() + 4);           // width
    std::copy(side, side + 4, bytes.begin() + 8);           // height
    return std::string(bytes.begin(), bytes.end());
}

Launch limited(long stackLimit = 0)
{
    Launch options;
    options.addressSpaceLimit = kAddressSpace;
    options.stackLimit = stackLimit;
    options.timeout = std::chrono::seconds(60);
    // What the programs need of the address space must not grow with the
    // machine's processors: one thread for OpenCV's loops (the library's
    // too), few malloc arenas of 64 MB each.
    options.env["OPENCV_FOR_THREADS_NUM"] = "1";
    options.env["MALLOC_ARENA_MAX"] = "2";
    return options;
}

#define SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                                                    \
    if (!addressSpaceLimitsApply())                                                                            \
    GTEST_SKIP() << "a sanitizer build or an emulator cannot run under an address space limit"

// The files in dir whose names mark them as unfinished.
std::vector<std::string> temporaryFiles(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial") != std::string::npos || name.find(".tmp") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

} // namespace

TEST(ResourceExhaustion, RigDevelopOutOfMemoryWhileReadingARawFrameSaysWhichFrameSet)
{
    SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    TempDir dir;
    TempDir reference;
    writeRecording(dir.path(), monoRecording(2), 2);
    writeRecording(reference.path(), monoRecording(2), 1);
    ASSERT_TRUE(runDevelop(reference.path()).exited(0));
    writeFile(dir / rawFrameFileName(2, 0), hugeSunRasterHeader());

    const ProgramEnd result = runDevelop(dir.path(), limited());

    EXPECT_TRUE(result.exited(5)) << result.describe();
    std::vector<std::string> expected = progressLines(2, 1, 0);
    expected.back() = "Out of memory while developing frame set 2"; // instead of the closing line
    EXPECT_EQ(result.errLines(), expected);
    // Frame set 1 is on disk whole, and nothing unfinished is left.
    for (const std::string& name : {developedImageFileName(1, 0), developedImageFileName(1, 1),
                                    stitchedImageFileName(1)})
        EXPECT_EQ(readFile(dir / name), readFile(reference / name)) << name;
    EXPECT_FALSE(developedExists(dir.path(), 2, 0));
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}

TEST(ResourceExhaustion, RigDevelopWhoseLibraryRunsOutOfMemorySaysSo)
{
    SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    // Sensors of 20000 x 20000 pass every check of device_info, on a 32-bit
    // machine too (a colour image of 1.2 GB is addressable there), but the
    // library's blender cannot hold their maps in this address space: OpenCV
    // runs out inside it, the library answers with its out-of-memory status,
    // and rig_develop ends as it does when it runs out itself.
    TempDir dir;
    TestRecording rig = stereoRigRecording();
    rig.width = 20000;
    rig.height = 20000;
    writeDeviceInfo(dir.path(), rig);

    const ProgramEnd result = runDevelop(dir.path(), limited());

    EXPECT_TRUE(result.exited(5)) << result.describe();
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"Out of memory while setting up the development"});
    EXPECT_TRUE(writtenImages(dir.path()).empty());
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}

TEST(ResourceExhaustion, RigDevelopThatCannotStartItsThreadsSaysSo)
{
    SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    TempDir dir;
    writeRecording(dir.path(), monoRecording(2), 1);

    // Every thread would get a stack of 1 GB, more than the address space.
    const ProgramEnd result = runDevelop(dir.path(), limited(1L << 30));

    EXPECT_TRUE(result.exited(5)) << result.describe();
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"Cannot start a thread while setting up the development: "
                                                          "Resource temporarily unavailable"});
    EXPECT_TRUE(writtenImages(dir.path()).empty());
}

TEST(ResourceExhaustion, PanoramaComposeOutOfMemoryWhileReadingAnInputLeavesNoOutput)
{
    SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    TempDir dir;
    std::vector<std::string> args = writeComposeInputs(dir.path());
    writeFile(dir / "huge.pgm", hugePgmHeader());
    args[2] = "huge.pgm";
    args.push_back("out.bmp");

    const ProgramEnd result = runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir.path(), limited());

    EXPECT_TRUE(result.exited(5)) << result.describe();
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"Out of memory while composing the panorama"});
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}
