// The image file writer's own BMP layout against OpenCV's BMP encoder, byte
// for byte, and the gathered writes it rests on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/atomic_file.h"
#include "files/image_file_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

cv::Mat randomImage(int rows, int cols, int type, uint64 seed)
{
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

std::string encodedBy(const std::string& extension, const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    if (!cv::imencode(extension, image, bytes))
        return std::string();
    return std::string(bytes.begin(), bytes.end());
}

class ImageFileWriterTest : public testing::Test {
protected:
    TempDir dir;
    WorkingDirectory inDir{dir.path()};
};

// Grey (with its palette), colour and four-channel images; widths whose rows
// need 0 to 3 bytes of padding; one row and many; one writer reused for all.
TEST_F(ImageFileWriterTest, BmpBytesAreTheEncodersForEveryShape)
{
    ImageFileWriter writer;
    uint64 seed = 1;
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4})
        for (int cols : {1, 2, 3, 5, 6, 7, 64, 751})
            for (int rows : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << "channels " << CV_MAT_CN(type) << ", " << cols << " x " << rows);
                const cv::Mat image = randomImage(rows, cols, type, seed++);
                ASSERT_TRUE(writer.write("a.bmp", image));
                EXPECT_EQ(readFile(dir / "a.bmp"), encodedBy(".bmp", image));
            }
}

// Views whose rows are apart in memory, more rows than one gathered write
// takes, a name in capitals, and what the writer leaves to OpenCV's
// encoders (another depth, another file type).
TEST_F(ImageFileWriterTest, OtherLayoutsAndTypesGiveTheEncodersBytesToo)
{
    const cv::Mat wide = randomImage(9, 40, CV_8UC3, 5);
    const cv::Mat tall = randomImage(1100, 3, CV_8UC1, 6);
    const cv::Mat deep = randomImage(7, 5, CV_16UC1, 7);
    struct Case {
        const char* what;
        std::string name;
        cv::Mat image;
        std::string expected;
    };
    const cv::Mat window = wide(cv::Rect(3, 2, 13, 6));
    const cv::Mat column = wide.col(7);
    const Case cases[] = {
        {"a window of a larger image", "w.bmp", window, encodedBy(".bmp", window)},
        {"one column", "c.bmp", column, encodedBy(".bmp", column)},
        {"1100 padded rows", "t.bmp", tall, encodedBy(".bmp", tall)},
        {"capital extension", "U.BMP", wide, encodedBy(".bmp", wide)},
        {"16-bit, converted by OpenCV", "d.bmp", deep, encodedBy(".bmp", deep)},
        {"PNG", "p.png", wide, encodedBy(".png", wide)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.expected.empty());
        ASSERT_TRUE(writeImageFile(c.name, c.image));
        EXPECT_EQ(readFile(dir / c.name), c.expected);
    }
}

// More pieces than one system call takes, empty ones among them.
TEST_F(ImageFileWriterTest, GatheredWritesKeepEveryPieceInOrder)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 700; ++i)
        texts.push_back(i % 5 == 0 ? std::string() : std::to_string(i) + ",");
    std::vector<ByteSpan> pieces;
    std::string expected;
    for (const std::string& text : texts) {
        pieces.push_back(ByteSpan{reinterpret_cast<const unsigned char*>(text.data()), text.size()});
        expected += text;
    }
    ASSERT_TRUE(writeFileAtomically("pieces.txt", pieces.data(), pieces.size()));
    EXPECT_EQ(readFile(dir / "pieces.txt"), expected);
    ASSERT_TRUE(writeFileAtomically("none.txt", pieces.data(), 0));
    EXPECT_EQ(readFile(dir / "none.txt"), "");
}

// A file that cannot be written whole (here: past the process's file size
// limit, in the middle of a gathered write) leaves the old file and no
// temporary behind.
TEST_F(ImageFileWriterTest, AGatheredWriteCutShortLeavesTheOldFile)
{
    writeFile(dir / "a.bmp", "old");
    const cv::Mat image = randomImage(100, 30, CV_8UC3, 9); // 9054 bytes as BMP
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 4000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = writeImageFile("a.bmp", image);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile(dir / "a.bmp"), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.bmp"});
}

} // namespace
