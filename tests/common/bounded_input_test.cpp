// Inputs judged before they are read: a file's start and size, the image
// size its header declares, and the bound a known image size gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/bmp_reader.h"
#include "files/image_header_size.h"
#include "files/input_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> encoded(const std::string& extension, const cv::Mat& image,
                                   const std::vector<int>& params = {})
{
    std::vector<unsigned char> bytes;
    // The extension picks the encoder, and it is printed on failure because all formats pass
    // through here.
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params)) << extension;
    return bytes;
}

// A file of `size` bytes that holds `start` and then nothing (a hole): no
// disk space is used however large it is.
void writeSparseFile(const fs::path& file, const std::vector<unsigned char>& start, uint64_t size)
{
    // The start is written first, then truncate lengthens the file, and the added part reads as
    // zeros. A failed assertion leaves this helper only; the calling test goes on.
    writeFile(file, std::string(start.begin(), start.end()));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
}

// Widened before the shift, since 100 << 30 does not fit a 32-bit int. The value is 107374182400
// bytes.
constexpr uint64_t kHundredGigabytes = uint64_t{100} << 30;

} // namespace

// Each case has the same size in another format, and the size has to come from the header, without
// the image being decoded.
TEST(DeclaredImageSize, EveryFormatReadAsAnImageTellsItsSizeFromItsStart)
{
    // Mat takes rows before columns while cv::Size takes width before height, so this is 37 wide
    // and 21 high. The sides differ so that a reader that swaps them fails.
    const cv::Mat grey(21, 37, CV_8UC1, cv::Scalar(90));
    const cv::Mat colour(21, 37, CV_8UC3, cv::Scalar(10, 200, 30));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> jpegWithMetadata = encoded(".jpg", colour);
    // An application segment of 40000 bytes before the frame header, as
    // cameras write their metadata.
    std::vector<unsigned char> segment = {0xFF, 0xE1, 0x9C, 0x42};
    // The length 0x9C42 is 40002: 40000 bytes of filling and the two length bytes. With the marker
    // the segment takes 40004 bytes.
    segment.resize(2 + 0x9C42, 'x'); // the marker, then the length that counts itself
    // Goes in after the two-byte start marker, which must remain first for the file to be a JPEG.
    jpegWithMetadata.insert(jpegWithMetadata.begin() + 2, segment.begin(), segment.end());
    // Quality 101 asks OpenCV for lossless WebP, whose header is laid out differently from the
    // lossy one, so both are listed.
    const Case cases[] = {
        {"8-bit BMP", encoded(".bmp", grey)},
        {"24-bit BMP", encoded(".bmp", colour)},
        {"grey PNG", encoded(".png", grey)},
        {"16-bit PNG", encoded(".png", cv::Mat(21, 37, CV_16UC1, cv::Scalar(900)))},
        {"colour JPEG", encoded(".jpg", colour)},
        {"progressive JPEG", encoded(".jpg", grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"JPEG with metadata first", jpegWithMetadata},
        {"TIFF", encoded(".tiff", grey)},
        {"float TIFF", encoded(".tiff", cv::Mat(21, 37, CV_32FC1, cv::Scalar(0.5)))},
        {"lossy WebP", encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80})},
        {"lossless WebP", encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101})},
        {"binary PGM", encoded(".pgm", grey)},
        {"binary PPM", encoded(".ppm", colour)},
        {"PAM", [] {
             // A header with no pixels after it: the size must be told without them.
             const std::string text = "P7\nWIDTH 37\nHEIGHT 21\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
             return std::vector<unsigned char>(text.begin(), text.end());
         }()},
        {"text PGM with comments", [] {
             // One comment has a line of its own and one follows the width, so both places must be
             // skipped before the next number is read.
             const std::string text = "P2\n# made by hand\n 37 # width\n21\n255\n";
             return std::vector<unsigned char>(text.begin(), text.end());
         }()},
    };
    for (const Case& c : cases) {
        const std::optional<cv::Size> size = declaredImageSize(c.bytes);
        // ASSERT, because the next line dereferences the optional, which must not be empty.
        ASSERT_TRUE(size.has_value()) << c.what;
        EXPECT_EQ(*size, cv::Size(37, 21)) << c.what;
        // The start of the file is all it takes.
        const std::vector<unsigned char> start(c.bytes.begin(),
                                               c.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                                     c.bytes.size(), 42000)));
        // Compares optionals, so a start that yields no size fails just like one that yields
        // another size.
        EXPECT_EQ(declaredImageSize(start), size) << c.what;
    }
}

TEST(DeclaredImageSize, NoSizeWhereTheHeaderIsCutOffOrUnknown)
{
    const std::vector<unsigned char> png = encoded(".png", cv::Mat(21, 37, CV_8UC1, cv::Scalar(1)));
    const std::vector<unsigned char> jpeg = encoded(".jpg", cv::Mat(21, 37, CV_8UC1, cv::Scalar(1)));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Each input stops short of a usable size in its own way. A PNG keeps its width in bytes 16 to
    // 19 and its height in 20 to 23, so 20 bytes hold the first without the second. The last PGM
    // header is complete, but a width of 0 counts as no size.
    const Case cases[] = {
        {"nothing", {}},
        {"zeros", std::vector<unsigned char>(4096, 0)},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"PNG cut in its header", std::vector<unsigned char>(png.begin(), png.begin() + 20)},
        {"JPEG cut before its frame header", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 4)},
        {"PGM without its height", {'P', '5', ' ', '3', '7', ' '}},
        {"PGM of a zero width", {'P', '5', ' ', '0', ' ', '2', '1', ' ', '2', '5', '5', '\n'}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(declaredImageSize(c.bytes).has_value()) << c.what;
}

TEST(DeclaredImageSize, AHugeImageDeclaredByASmallFileIsToldAsIs)
{
    // A decompression bomb's whole point: a few bytes that promise 60000 x 60000.
    std::vector<unsigned char> png = encoded(".png", cv::Mat(21, 37, CV_8UC1, cv::Scalar(1)));
    // Two big-endian numbers, width then height: 0xEA60 is 60000.
    const unsigned char sides[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
    // Offset 16 follows the 8-byte signature and the length and type of the first chunk. The
    // chunk's checksum stays as it was, so this expects the size to be told without a checksum
    // match.
    std::copy(sides, sides + 8, png.begin() + 16);
    EXPECT_EQ(declaredImageSize(png), cv::Size(60000, 60000));
}

TEST(BoundedInput, AHugeSparseFileIsJudgedByItsStartAndSizeWithoutBeingRead)
{
    TempDir dir;
    // The file is written through dir but read by its bare name, so the reads below depend on this
    // object. Declared after dir, it is destroyed before it.
    WorkingDirectory inDir(dir.path());
    // Rows of 752 bytes need no padding, so the BMP has 1078 + 752 * 480 = 362038 bytes.
    const std::vector<unsigned char> bmp = encoded(".bmp", cv::Mat(480, 752, CV_8UC1, cv::Scalar(7)));
    writeSparseFile(dir / "huge.bmp", bmp, kHundredGigabytes);

    const InputFile start = readInputFileStart("huge.bmp", kImageHeaderBytes);
    ASSERT_TRUE(start.read());
    EXPECT_EQ(start.fileSize, kHundredGigabytes);
    EXPECT_EQ(start.bytes.size(), kImageHeaderBytes);
    // The real file size is passed along because the bytes in hand are just the start and cannot
    // show how long the file is.
    const BmpImage header = readBmpHeader(start.bytes, start.fileSize);
    EXPECT_EQ(header.state, BmpImage::State::Damaged);
    // The excess is 107374182400 - 362038 = 107373820362 bytes.
    EXPECT_EQ(header.problem, "it has " + std::to_string(kHundredGigabytes - bmp.size()) +
                                  " bytes more than its BMP header says");

    // Refused on its size alone: no byte is read, and nothing is held.
    const InputFile whole = readInputFile("huge.bmp", kMaxImageFileBytes);
    EXPECT_EQ(whole.state, InputFile::State::TooLarge);
    EXPECT_EQ(whole.fileSize, kHundredGigabytes);
    EXPECT_TRUE(whole.bytes.empty());
}

TEST(BoundedInput, TheStartOfAShortFileIsAllOfIt)
{
    TempDir dir;
    WorkingDirectory inDir(dir.path());
    // Fourteen bytes that begin with the BMP signature, so the header reader gets past that check
    // and refuses the file for its length.
    writeFile(dir / "short", "BM and no more");
    const InputFile start = readInputFileStart("short", kImageHeaderBytes);
    ASSERT_TRUE(start.read());
    EXPECT_EQ(start.fileSize, 14u);
    EXPECT_EQ(std::string(start.bytes.begin(), start.bytes.end()), "BM and no more");
    EXPECT_EQ(readBmpHeader(start.bytes, start.fileSize).problem, "it is not a whole image");
    EXPECT_EQ(readInputFileStart("missing", 10).state, InputFile::State::Missing);
    // The device behind this link never ends, so it has to be refused for its kind, not read up to
    // a limit.
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_EQ(readInputFileStart("zero", 10).state, InputFile::State::NotRegularFile);
}

TEST(BoundedInput, TheBoundOfAKnownImageSizeTakesEveryTrueFileOfIt)
{
    const cv::Size size(752, 480);
    // The bound depends on the width and height alone, so it has to cover the widest pixels tried
    // below as well as the narrowest.
    const uint64_t bound = maxImageFileBytes(size);
    // Far below the 100 GB and 3 GB files that must be refused, far above
    // any encoding of the size, noise included.
    EXPECT_LT(bound, uint64_t{64} << 20);
    // Noise hardly compresses, which brings the encoded files close to their largest. Raw, this
    // image takes 752 * 480 * 8 = 2887680 bytes.
    cv::Mat noise(size, CV_16UC4);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(65535));
    for (const char* extension : {".png", ".tiff", ".bmp", ".jpg", ".webp", ".pgm"}) {
        // Shares pixels with noise at first. The conversions below produce another type and so
        // allocate anew, which keeps noise intact for the next format.
        cv::Mat image = noise;
        if (std::string(extension) == ".jpg" || std::string(extension) == ".webp" ||
            std::string(extension) == ".bmp")
            noise.convertTo(image, CV_8U, 1.0 / 257.0);
        // One channel is kept for these two; the PGM still has 16 bits a pixel, the WebP has 8 by
        // now.
        if (std::string(extension) == ".pgm" || std::string(extension) == ".webp")
            cv::extractChannel(image, image, 0);
        EXPECT_LT(encoded(extension, image).size(), bound) << extension;
    }
    // Sixteen bytes a pixel, twice the noise image: 5775360 bytes before encoding.
    const cv::Mat floats(size, CV_32FC4, cv::Scalar::all(0.25));
    EXPECT_LT(encoded(".tiff", floats).size(), bound);
}

namespace {

// What stands under an input's name, followed through a link or refused as
// one, and what the reader says it is.
TEST(BoundedInput, ALinkIsFollowedOrRefusedAsTheReaderAsks)
{
    TempDir dir;
    writeFile(dir / "frame.bmp", "whole");
    fs::create_symlink(dir / "frame.bmp", dir / "link-out");
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory, so this test needs no change of directory.
    fs::create_symlink("frame.bmp", dir / "link-in");
    fs::create_symlink("/dev/zero", dir / "link-device");
    // Creating a link does not require its target to exist.
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_directory(dir / "directory");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader
    // that opened it that way before judging its kind would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        InputFile::State followed;
        InputFile::State refused;
        const char* problemWhenRefused; // empty: read or missing
    };
    using State = InputFile::State;
    // The dangling link shows the difference best: followed, there is no file and it is missing;
    // refused, the link itself is what stands there.
    const Case cases[] = {
        {"frame.bmp", State::Read, State::Read, ""},
        {"link-out", State::Read, State::NotRegularFile, "it is a symbolic link, not a regular file"},
        {"link-in", State::Read, State::NotRegularFile, "it is a symbolic link, not a regular file"},
        {"link-device", State::NotRegularFile, State::NotRegularFile, "it is a symbolic link, not a regular file"},
        {"dangling", State::Missing, State::NotRegularFile, "it is a symbolic link, not a regular file"},
        {"directory", State::NotRegularFile, State::NotRegularFile, "it is a directory, not a regular file"},
        {"fifo", State::NotRegularFile, State::NotRegularFile, "it is a FIFO, not a regular file"},
        {"missing", State::Missing, State::Missing, ""},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        // Without a LinkRule both readers are expected to follow links. The limit of 100 bytes is
        // well above the 5 in the file, so size plays no part.
        EXPECT_EQ(readInputFile(path, 100).state, c.followed) << c.name;
        EXPECT_EQ(readInputFileStart(path, 2).state, c.followed) << c.name;
        for (const InputFile& refused :
             {readInputFile(path, 100, LinkRule::Refuse), readInputFileStart(path, 2, LinkRule::Refuse)}) {
            EXPECT_EQ(refused.state, c.refused) << c.name;
            // Read and missing inputs have no such reason, so none is asked for.
            if (*c.problemWhenRefused != '\0') {
                EXPECT_EQ(refused.notRegularProblem(), c.problemWhenRefused) << c.name;
            }
        }
    }
    // Refusing links must not affect a regular file: its contents still arrive whole.
    const InputFile whole = readInputFile((dir / "frame.bmp").string(), 100, LinkRule::Refuse);
    EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), "whole");
}

} // namespace
