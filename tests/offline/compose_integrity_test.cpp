// panorama_compose: inputs that are not regular files are refused at once,
// an output is wholly written or not there, and OpenCV adds no text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The first input re-encoded in another format.
std::string reencoded(const fs::path& dir, const std::string& extension)
{
    const cv::Mat input = cv::imread((dir / "input1.bmp").string(), cv::IMREAD_COLOR);
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, input, bytes));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(ComposeIntegrity, AnInputThatIsNoRegularFileOrNoWholeImageExitsWith2AndOneLine)
{
    TempDir dir;
    std::vector<std::string> args = argumentsWithInputs(dir.path(), "out.bmp");
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0644), 0);
    const std::string whole = readFile(dir / "input1.bmp");
    writeFile(dir / "truncated.bmp", whole.substr(0, whole.size() / 2));
    // Damage that the decoders complain about on standard error, or not at
    // all: none of their text may show.
    std::string badCrc = reencoded(dir.path(), ".png");
    badCrc[badCrc.find("IDAT") + 8] ^= 0x55; // libpng: "IDAT: CRC error"
    const std::string jpeg = reencoded(dir.path(), ".jpg");
    std::string strayMarker = jpeg; // libjpeg: "Corrupt JPEG data: ..."
    strayMarker[jpeg.size() / 2] = '\xff';
    strayMarker[jpeg.size() / 2 + 1] = '\xd5';
    writeFile(dir / "crc.png", badCrc);
    writeFile(dir / "png-named.bmp", badCrc);
    writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)); // decoded silently by OpenCV
    writeFile(dir / "marker.jpg", strayMarker);
    // A whole input with 100 GB after it, and 100 GB of nothing (sparse:
    // no disk space): refused on their size, never read.
    writeFile(dir / "huge.bmp", whole);
    ASSERT_EQ(::truncate((dir / "huge.bmp").c_str(), static_cast<off_t>(uint64_t{100} << 30)), 0);
    writeFile(dir / "nothing.bmp", "");
    ASSERT_EQ(::truncate((dir / "nothing.bmp").c_str(), static_cast<off_t>(uint64_t{100} << 30)), 0);
    for (const std::string input : {"fifo.bmp", "truncated.bmp", "/dev/zero", "crc.png", "png-named.bmp",
                                    "truncated.jpg", "marker.jpg", "huge.bmp", "nothing.bmp"}) {
        std::vector<std::string> withInput = args;
        withInput[1] = input;
        const ProgramEnd result = compose(dir.path(), withInput);
        EXPECT_TRUE(result.exited(2)) << input << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to read image " + input}) << input;
        EXPECT_FALSE(fs::exists(dir / "out.bmp")) << input;
    }
}

TEST(ComposeIntegrity, AWholeInputInAnotherFormatIsTakenWithoutAWord)
{
    TempDir dir;
    std::vector<std::string> args = argumentsWithInputs(dir.path(), "out.bmp");
    writeFile(dir / "whole.jpg", reencoded(dir.path(), ".jpg"));
    args[1] = "whole.jpg";
    const ProgramEnd result = compose(dir.path(), args);
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(dir / "out.bmp"));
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
