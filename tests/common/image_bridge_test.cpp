// The image bridge: views both ways, no pixel copied, and the rejected
// layouts with their lines.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "dying_message.h"
#include "image_bridge/image_bridge.h"

namespace {

// Builds image records over pixel vectors owned by the tests and sends them through the
// conversions between records and OpenCV matrices. Nothing is copied on the way, so the tests
// compare data pointers and strides, and a vector or matrix has to outlive the record or view that
// points into it. Layouts and types that a conversion rejects end the process, so those cases run
// as death tests in a child.
_KyvraImage recordOver(std::vector<uint8_t>& pixels, int backend, int format, int width, int height, int step)
{
    _KyvraImage record;
    // Also clears the fields that are not set below, so no test depends on leftover stack bytes.
    std::memset(&record, 0, sizeof record);
    record.backend = backend;
    record.format = format;
    record.width = width;
    record.height = height;
    record.step = step;
    record.data = pixels.data();
    return record;
}

// Bytes of a record outside every named field.
bool unusedBytesAreZero(const _KyvraImage& record)
{
    auto allZero = [](const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    return allZero(record.unused_a, sizeof record.unused_a) && allZero(record.unused_b, sizeof record.unused_b) &&
           allZero(record.unused_c, sizeof record.unused_c) && allZero(record.unused_d, sizeof record.unused_d) &&
           allZero(record.unused_e, sizeof record.unused_e);
}

TEST(ConvertImage, ColourRecordBecomesAViewSharingItsPixels)
{
    // 2256 is 752 pixels of 3 bytes, so these rows are packed although the step is given
    // explicitly.
    std::vector<uint8_t> pixels(2256 * 480, 0);
    const _KyvraImage record = recordOver(pixels, 1, 2, 752, 480, 2256);
    cv::Mat view(2, 2, CV_8UC1, cv::Scalar(7)); // replaced by the view
    convertImage(record, view);
    EXPECT_EQ(view.type(), CV_8UC3);
    EXPECT_EQ(view.rows, 480);
    EXPECT_EQ(view.cols, 752);
    EXPECT_EQ(view.step[0], 2256u);
    EXPECT_EQ(view.data, pixels.data());
    // Row 3, column 5 starts at byte 3 * 2256 + 5 * 3 = 6783. Finding the values there in the
    // vector proves that the view writes through.
    view.at<cv::Vec3b>(3, 5) = cv::Vec3b(10, 20, 30);
    EXPECT_EQ(pixels[3 * 2256 + 5 * 3 + 0], 10);
    EXPECT_EQ(pixels[3 * 2256 + 5 * 3 + 2], 30);
    view.release(); // destroying the view leaves the pixels in place
    EXPECT_EQ(pixels[3 * 2256 + 5 * 3 + 1], 20);
}

TEST(ConvertImage, StepZeroMeansPackedRows)
{
    struct Case {
        int format;
        int type;
        size_t packedStep;
    };
    // Ten pixels a row take 10 bytes in format 0 and 30 in format 2; these are the steps expected
    // in place of 0.
    for (const Case& c : {Case{0, CV_8UC1, 10}, Case{2, CV_8UC3, 30}}) {
        // Large enough for the wider case, four rows of 30 bytes. The grey one uses only the first
        // 40.
        std::vector<uint8_t> pixels(30 * 4);
        const _KyvraImage record = recordOver(pixels, 1, c.format, 10, 4, 0);
        cv::Mat view;
        convertImage(record, view);
        EXPECT_EQ(view.type(), c.type);
        EXPECT_EQ(view.step[0], c.packedStep) << "format " << c.format;
        EXPECT_TRUE(view.isContinuous());
    }
}

TEST(ConvertImage, PaddedRowsKeepTheirStrideAndThePaddingStaysOutOfFiles)
{
    // Each row has 5 pixel bytes followed by 3 of padding.
    const int width = 5, height = 3, step = 8;
    std::vector<uint8_t> pixels(step * height, 0xEE); // padding marked 0xEE
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * step + x] = static_cast<uint8_t>(10 * y + x);
    const _KyvraImage record = recordOver(pixels, 1, 0, width, height, step);
    cv::Mat view;
    convertImage(record, view);
    EXPECT_EQ(view.step[0], static_cast<size_t>(step));
    // OpenCV calls a matrix continuous only if its rows follow each other without gaps. Code that
    // treats the view as one run of bytes would read the padding.
    EXPECT_FALSE(view.isContinuous());

    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(".bmp", view, encoded));
    // BMP keeps grey values exactly, so equality can be asked for. The pixels run from 0 to 24, so
    // a padding byte of 0xEE (238) taken for a pixel would show.
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(decoded.size(), cv::Size(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(decoded.at<uint8_t>(y, x), 10 * y + x);
}

TEST(ConvertImageDeathTest, RejectedLayoutsPrintTheirLineAndAbort)
{
    struct Case {
        int backend;
        int format;
        const char* line;
    };
    // The cases pair a wrong backend with formats that backend 1 accepts, and backend 1 with
    // formats beside 0 and 2. The last one shows that negative numbers are printed with their
    // sign.
    const Case cases[] = {
        {0, 2, "^Unknown image backend/format 0/2\n$"},
        {1, 1, "^Unknown image backend/format 1/1\n$"},
        {2, 0, "^Unknown image backend/format 2/0\n$"},
        {1, 3, "^Unknown image backend/format 1/3\n$"},
        {-1, -7, "^Unknown image backend/format -1/-7\n$"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(16);
        const _KyvraImage record = recordOver(pixels, c.backend, c.format, 4, 4, 4);
        cv::Mat view;
        EXPECT_EXIT(convertImage(record, view), testing::KilledBySignal(SIGABRT), dyingMessage(c.line));
    }
}

TEST(ConvertRawImage, EveryLayoutGivesOneChannelQuietly)
{
    // 0/2 and 1/1 are among these although convertImage aborts on them: the raw conversion gives a
    // view whatever the two numbers say.
    const int layouts[][2] = {{1, 0}, {1, 2}, {0, 2}, {1, 1}, {7, 9}};
    for (const auto& layout : layouts) {
        std::vector<uint8_t> pixels(3 * 12 * 4);
        // The step of 36 is three bytes for each of the 12 pixels. It stays the stride of the view
        // although the view has a single channel.
        const _KyvraImage record = recordOver(pixels, layout[0], layout[1], 12, 4, 36);
        cv::Mat view;
        testing::internal::CaptureStderr();
        convertRawImage(record, view);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(view.type(), CV_8UC1);
        EXPECT_EQ(view.cols, 12); // a three-channel record shows its first width bytes per row
        EXPECT_EQ(view.rows, 4);
        EXPECT_EQ(view.step[0], 36u);
        EXPECT_EQ(view.data, pixels.data());
    }
}

TEST(ConvertMatrix, GreyMatrixFillsTheWholeRecord)
{
    cv::Mat grey(480, 752, CV_8UC1, cv::Scalar(3));
    _KyvraImage record;
    std::memset(&record, 0xAB, sizeof record); // every byte must be rewritten
    convertMatrix(grey, &record);
    EXPECT_EQ(record.format, 0);
    EXPECT_EQ(record.width, 752);
    EXPECT_EQ(record.height, 480);
    // One byte a pixel and no padding, so the step equals the width.
    EXPECT_EQ(record.step, 752);
    EXPECT_EQ(record.backend, 1);
    EXPECT_EQ(record.reserved_a, 1);
    EXPECT_EQ(record.time_ns, 0u);
    EXPECT_EQ(record.index, 0);
    ASSERT_NE(record.label, nullptr);
    EXPECT_STREQ(record.label, "");
    // The record borrows the pixels of the matrix, so grey has to stay alive as long as
    // record.data is used.
    EXPECT_EQ(record.data, grey.data);
    EXPECT_TRUE(unusedBytesAreZero(record));
}

TEST(ConvertMatrix, ColourSubmatrixKeepsTheParentStride)
{
    cv::Mat colour(40, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    // The rectangle is x, y, width, height, so inner starts 3 * 90 + 2 * 3 = 276 bytes into the
    // parent's pixels.
    const cv::Mat inner = colour(cv::Rect(2, 3, 10, 5));
    _KyvraImage record;
    convertMatrix(inner, &record);
    EXPECT_EQ(record.format, 2);
    EXPECT_EQ(record.width, 10);
    EXPECT_EQ(record.height, 5);
    // The parent's row of 30 pixels at 3 bytes. A step worked out from the inner width would be
    // 30, and every row after the first would be read from the wrong place.
    EXPECT_EQ(record.step, 90);
    EXPECT_EQ(record.data, inner.data);

    // And back: the record views the same pixels.
    cv::Mat view;
    convertImage(record, view);
    EXPECT_EQ(view.data, inner.data);
    // The largest difference of any channel; zero means that all pixels agree.
    EXPECT_EQ(cv::norm(view, inner, cv::NORM_INF), 0.0);
}

TEST(ConvertMatrixDeathTest, UnsupportedTypesPrintTheirNumberAndAbort)
{
    struct Case {
        int type;
        const char* line;
    };
    // OpenCV's type number is the depth plus 8 for each channel after the first. CV_8UC4 is 0 + 3
    // * 8 = 24, and CV_32FC3 is 5 + 2 * 8 = 21.
    const Case cases[] = {
        {CV_8UC4, "^Unknown image type 24\n$"},
        {CV_16UC1, "^Unknown image type 2\n$"},
        {CV_8UC2, "^Unknown image type 8\n$"},
        {CV_32FC3, "^Unknown image type 21\n$"},
    };
    for (const Case& c : cases) {
        const cv::Mat matrix(4, 4, c.type);
        _KyvraImage record;
        // The abort ends only the child process, so the loop goes on to the next type.
        EXPECT_EXIT(convertMatrix(matrix, &record), testing::KilledBySignal(SIGABRT), dyingMessage(c.line));
    }
}

} // namespace
