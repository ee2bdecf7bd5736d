// The common file helpers: the atomic writer, the image file writer and the
// input reader, in a temporary working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"
#include "image_decoder.h"
#include "image_file_writer.h"
#include "input_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FileIoTest : public testing::Test {
protected:
    TempDir dir;
    TempDir elsewhere;
    WorkingDirectory inDir{dir.path()};

    bool write(const std::string& name, const std::string& bytes)
    {
        return writeFileAtomically(name, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(FileIoTest, AtomicWriteLeavesTheFileAndNoTemporary)
{
    ASSERT_TRUE(write("a.bin", "first"));
    ASSERT_TRUE(write("a.bin", "second, longer"));
    EXPECT_EQ(readFile(dir / "a.bin"), "second, longer");
    EXPECT_EQ(names(), std::vector<std::string>{"a.bin"});
}

TEST_F(FileIoTest, AtomicWriteNeverFollowsALinkUnderEitherName)
{
    writeFile(elsewhere / "victim", "not yours");
    fs::create_symlink(elsewhere / "victim", dir / "a.bin");
    fs::create_symlink(elsewhere / "victim", dir / temporaryNameFor("b.bin"));
    ASSERT_TRUE(write("a.bin", "mine"));
    ASSERT_TRUE(write("b.bin", "mine too"));
    EXPECT_EQ(readFile(elsewhere / "victim"), "not yours");
    EXPECT_FALSE(fs::is_symlink(dir / "a.bin"));
    EXPECT_EQ(readFile(dir / "a.bin"), "mine");
    EXPECT_EQ(readFile(dir / "b.bin"), "mine too");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_F(FileIoTest, AFailedAtomicWriteLeavesTheOldFileAndRemovesTheTemporary)
{
    fs::create_directories(dir / "taken" / "inside"); // rename onto a non-empty directory fails
    EXPECT_FALSE(write("taken", "bytes"));
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    EXPECT_FALSE(write("no-such-dir/a.bin", "bytes"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIoTest, ImageWriterRefusesWhatNoEncoderTakesWithoutOutput)
{
    const cv::Mat colour(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeImageFile("a.pgm", colour));
    EXPECT_FALSE(writeImageFile("a.unknown", colour));
    EXPECT_FALSE(writeImageFile("no-extension", colour));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(names().empty());
}

TEST_F(FileIoTest, ImageWriterWritesTheBytesOfTheEncoder)
{
    const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(9));
    ASSERT_TRUE(writeImageFile("a.bmp", grey));
    std::vector<unsigned char> expected;
    ASSERT_TRUE(cv::imencode(".bmp", grey, expected));
    EXPECT_EQ(readFile(dir / "a.bmp"), std::string(expected.begin(), expected.end()));
}

TEST_F(FileIoTest, InputsThatAreNoRegularFilesAreRefusedWithoutBlocking)
{
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    fs::create_directory(dir / "directory");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        std::string name;
        InputFile::State state;
    };
    for (const Case& c : {Case{"fifo", InputFile::State::NotRegularFile}, Case{"directory", InputFile::State::NotRegularFile},
                          Case{"zero", InputFile::State::NotRegularFile}, Case{"missing", InputFile::State::Missing},
                          Case{"dangling", InputFile::State::Missing}}) {
        EXPECT_EQ(readInputFile(c.name).state, c.state) << c.name;
    }
}

TEST_F(FileIoTest, InputsAreReadWholeUpToTheBound)
{
    writeFile(dir / "text", std::string(1000, 'x'));
    fs::create_symlink(dir / "text", dir / "link");
    const InputFile whole = readInputFile("link", 1000);
    ASSERT_TRUE(whole.read());
    EXPECT_EQ(whole.bytes.size(), 1000u);
    const InputFile tooLarge = readInputFile("text", 999);
    EXPECT_EQ(tooLarge.state, InputFile::State::TooLarge);
    EXPECT_EQ(tooLarge.problem(999), "it is larger than 999 bytes");
}

TEST_F(FileIoTest, DecodingADamagedImageGivesNothingAndSaysNothing)
{
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)), bytes));
    EXPECT_EQ(decodeImage(bytes, cv::IMREAD_GRAYSCALE).size(), cv::Size(64, 48));
    bytes.resize(bytes.size() / 2);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decodeImage(bytes, cv::IMREAD_GRAYSCALE).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
