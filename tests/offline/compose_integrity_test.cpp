// panorama_compose: inputs that are not regular files are refused at once,
// an output is wholly written or not there, and OpenCV adds no text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "compose_inputs.h"
#include "image_integrity.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The five inputs of writeComposeInputs, then out.
std::vector<std::string> argumentsWithInputs(const fs::path& dir, const std::string& out)
{
    std::vector<std::string> args = writeComposeInputs(dir);
    args.push_back(out);
    return args;
}

ProgramEnd compose(const fs::path& dir, const std::vector<std::string>& args, long fileSizeLimit = 0)
{
    Launch options;
    options.timeout = std::chrono::seconds(30); // a blocked read fails the test
    options.fileSizeLimit = fileSizeLimit;
    return runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir, options);
}

} // namespace

TEST(ComposeIntegrity, AnInputThatIsNoRegularFileOrNoWholeImageExitsWith2AndOneLine)
{
    TempDir dir;
    std::vector<std::string> args = argumentsWithInputs(dir.path(), "out.bmp");
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0644), 0);
    const std::string whole = readFile(dir / "input1.bmp");
    writeFile(dir / "truncated.bmp", whole.substr(0, whole.size() / 2));
    for (const std::string input : {"fifo.bmp", "truncated.bmp", "/dev/zero"}) {
        std::vector<std::string> withInput = args;
        withInput[1] = input;
        const ProgramEnd result = compose(dir.path(), withInput);
        EXPECT_TRUE(result.exited(2)) << input << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to read image " + input}) << input;
        EXPECT_FALSE(fs::exists(dir / "out.bmp")) << input;
    }
}

TEST(ComposeIntegrity, ADamagedInputOfAnyFormatExitsWith2WithoutADecodersText)
{
    TempDir dir;
    std::vector<std::string> args = argumentsWithInputs(dir.path(), "out.bmp");
    const cv::Mat input = cv::imread((dir / "input1.bmp").string(), cv::IMREAD_COLOR);
    auto encoded = [&](const std::string& extension) {
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(cv::imencode(extension, input, bytes));
        return std::string(bytes.begin(), bytes.end());
    };
    std::string badCrc = encoded(".png");
    badCrc[badCrc.find("IDAT") + 8] ^= 0x55; // libpng: "IDAT: CRC error"
    const std::string jpeg = encoded(".jpg");
    std::string strayMarker = jpeg; // libjpeg: "Corrupt JPEG data: ..."
    strayMarker[jpeg.size() / 2] = '\xff';
    strayMarker[jpeg.size() / 2 + 1] = '\xd5';
    writeFile(dir / "crc.png", badCrc);
    writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)); // decoded silently by OpenCV
    writeFile(dir / "marker.jpg", strayMarker);
    writeFile(dir / "png-named.bmp", badCrc);
    for (const std::string name : {"crc.png", "truncated.jpg", "marker.jpg", "png-named.bmp"}) {
        std::vector<std::string> withInput = args;
        withInput[3] = name;
        const ProgramEnd result = compose(dir.path(), withInput);
        EXPECT_TRUE(result.exited(2)) << name << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to read image " + name}) << name;
        EXPECT_FALSE(fs::exists(dir / "out.bmp")) << name;
    }
    // The same inputs whole are taken.
    writeFile(dir / "whole.jpg", jpeg);
    args[3] = "whole.jpg";
    const ProgramEnd whole = compose(dir.path(), args);
    EXPECT_TRUE(whole.exited(0)) << whole.describe();
    EXPECT_EQ(whole.err, "");
}

TEST(ComposeIntegrity, AnOutputThatCannotBeWrittenWhollyExitsWith3AndLeavesNothing)
{
    struct Case {
        std::string what;
        std::string out;
        long fileSizeLimit;
    };
    const Case cases[] = {
        {"a write limit like a full disk", "out.bmp", 100000},
        {"the same with another encoder", "out.tiff", 100000},
        {"an encoder that refuses colour", "out.pgm", 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ProgramEnd result = compose(dir.path(), argumentsWithInputs(dir.path(), c.out), c.fileSizeLimit);
        EXPECT_TRUE(result.exited(3)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to write image " + c.out}) << c.what;
        EXPECT_FALSE(fs::exists(dir / c.out)) << c.what;
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << c.what;
    }
}

TEST(ComposeIntegrity, ASymbolicLinkUnderTheOutputNameIsReplacedNotWrittenThrough)
{
    TempDir dir;
    TempDir elsewhere;
    writeFile(elsewhere / "victim", "not yours");
    const std::vector<std::string> args = argumentsWithInputs(dir.path(), "out.bmp");
    fs::create_symlink(elsewhere / "victim", dir / "out.bmp");

    const ProgramEnd result = compose(dir.path(), args);

    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(readFile(elsewhere / "victim"), "not yours");
    EXPECT_FALSE(fs::is_symlink(dir / "out.bmp"));
    EXPECT_EQ(bmpDefect(dir / "out.bmp"), "");
}
