// The filter modules "dbf" and "imf" as the library's operation tables
// drive them: statuses, formats and independence of the output.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/filter_modules.h"
#include "imaging/image_records.h"
#include "runtime/ownership.h"
#include "runtime/status.h"

namespace morvex {
namespace {

// Library-made output records go back the way kyvraFreeImage takes them,
// which also proves they were registered as images.
struct OutputRelease {
    // unique_ptr calls this only for a non-null pointer, so a refused call that left its out
    // pointer null releases nothing.
    void operator()(_KyvraImage* image) const { takeBack(image, {Owned::Image}, "kyvraFreeImage"); }
};
using Output = std::unique_ptr<_KyvraImage, OutputRelease>;

// A record over a matrix, as a program builds one.
_KyvraImage recordOver(cv::Mat& image, int format)
{
    // The braces zero the fields not set below, such as time_ns and index. The record only borrows
    // the pixels, so the matrix must outlive it and must not be reallocated while the record is in
    // use.
    _KyvraImage record{};
    record.label = "";
    record.reserved_a = 1;
    record.backend = KYVRA_BACKEND_MEMORY;
    record.format = format;
    record.width = image.cols;
    record.height = image.rows;
    // step[0] counts the bytes from one row start to the next, padding included. For a view cut
    // out of a wider matrix it is the parent's step, not the view's own width.
    record.step = static_cast<int32_t>(image.step[0]);
    record.data = image.data;
    return record;
}

// Lays one colour out as a grey mosaic in cells of two by two: even rows alternate rgb[0] and
// rgb[1], odd rows rgb[1] and rgb[2]. With {200, 100, 30}, row 0 reads 200, 100, 200 and row 1
// reads 100, 30, 100.
cv::Mat mosaicOf(cv::Size size, cv::Vec3b rgb)
{
    cv::Mat mosaic(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            mosaic.at<uchar>(y, x) = (y % 2 == 0) ? (x % 2 == 0 ? rgb[0] : rgb[1]) : (x % 2 == 0 ? rgb[1] : rgb[2]);
    return mosaic;
}

TEST(FilterModules, OfferTheirInterfaces)
{
    const auto dbf = makeDebayerFilter();
    const auto imf = makeImageFilter();
    ASSERT_TRUE(dbf && imf);
    EXPECT_TRUE(dbf->hasInterface(KYVRA_IMAGE_FILTER_INTERFACE));
    EXPECT_FALSE(dbf->hasInterface(KYVRA_PARAMETERS_INTERFACE));
    EXPECT_FALSE(dbf->hasInterface(KYVRA_BLEND_INTERFACE));
    EXPECT_TRUE(imf->hasInterface(KYVRA_IMAGE_FILTER_INTERFACE));
    EXPECT_TRUE(imf->hasInterface(KYVRA_PARAMETERS_INTERFACE));
    EXPECT_FALSE(imf->hasInterface(KYVRA_BLEND_INTERFACE));
    int value = 0;
    // A module without the parameters interface still answers value calls, with a status: the id
    // is reported as unknown.
    EXPECT_EQ(dbf->setValuei(KYVRA_VALUE_16, 1), kUnknownValue);
    EXPECT_EQ(dbf->getValuei(KYVRA_VALUE_16, &value), kUnknownValue);
}

// A padded mosaic becomes a packed R, G, B record of its own, carrying the
// input's time stamp and index; the input may go away at once.
TEST(DebayerModule, MakesAnRgbRecordOfItsOwn)
{
    const auto dbf = makeDebayerFilter();
    // The view is 15 columns of a 20 column parent, so its step is 20 and each row ends in 5 bytes
    // that are not image. A module that took the rows as packed would shift the mosaic from row 1
    // on. The odd width also leaves the last column without a complete colour cell.
    cv::Mat padded(10, 20, CV_8UC1, cv::Scalar(0));
    cv::Mat mosaic = padded(cv::Rect(0, 0, 15, 10));
    // copyTo keeps the existing pixels of a target whose size and type already match, so the
    // mosaic lands inside the padded parent and the view stays a view.
    mosaicOf(mosaic.size(), {200, 100, 30}).copyTo(mosaic);
    _KyvraImage in = recordOver(mosaic, KYVRA_FORMAT_GRAY8);
    in.time_ns = 123456789;
    in.index = 42;
    _KyvraImage* raw = nullptr;
    ASSERT_EQ(dbf->filterImage(in, &raw), kOk);
    Output out(raw);
    ASSERT_TRUE(out);
    padded.setTo(7); // the input's pixels change after the call
    EXPECT_EQ(out->format, KYVRA_FORMAT_RGB24);
    EXPECT_EQ(out->backend, KYVRA_BACKEND_MEMORY);
    EXPECT_EQ(out->width, 15);
    EXPECT_EQ(out->height, 10);
    EXPECT_EQ(out->time_ns, 123456789u);
    EXPECT_EQ(out->index, 42);
    // A mosaic of one colour must come back as that colour at every pixel, borders included.
    // NORM_INF is the largest difference in any channel, so 0.0 demands an exact match.
    const cv::Mat rgb = viewOfRecord(*out);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(rgb, cv::Mat(10, 15, CV_8UC3, cv::Scalar(200, 100, 30)), cv::NORM_INF), 0.0);
}

// Every record layout the filters cannot take, for both modules; the out
// pointer stays untouched.
TEST(FilterModules, RefuseBadInputRecords)
{
    // Rows of 8 pixels take 8 bytes in grey and 24 in colour. The cases for short steps below
    // therefore use 7 and 23, one byte too few in each layout.
    cv::Mat grey(6, 8, CV_8UC1, cv::Scalar(1));
    cv::Mat rgb(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    struct Case {
        const char* what;
        _KyvraImage record;
        int dbfStatus, imfStatus;
    };
    // Each call builds a new record, but all of them point at the pixels of the two matrices
    // above, which live until the end of the test.
    auto grey8 = [&] { return recordOver(grey, KYVRA_FORMAT_GRAY8); };
    auto rgb24 = [&] { return recordOver(rgb, KYVRA_FORMAT_RGB24); };
    // Takes the record by value, so a change made for one case cannot leak into the next.
    auto with = [](_KyvraImage r, auto change) {
        change(r);
        return r;
    };
    // The two statuses are those of dbf and imf in turn. They differ for colour input, which dbf
    // refuses, and for a single row or column, which holds no full mosaic cell but is fine for a
    // filter that maps each pixel alone. A step of 0 is accepted and stands for packed rows,
    // whereas any other step below the row length is refused.
    const Case cases[] = {
        {"grey", grey8(), kOk, kOk},
        {"grey packed", with(grey8(), [](auto& r) { r.step = 0; }), kOk, kOk},
        {"rgb", rgb24(), kBadImage, kOk},
        {"rgb packed", with(rgb24(), [](auto& r) { r.step = 0; }), kBadImage, kOk},
        {"backend 0", with(grey8(), [](auto& r) { r.backend = 0; }), kBadImage, kBadImage},
        {"backend 2", with(grey8(), [](auto& r) { r.backend = 2; }), kBadImage, kBadImage},
        {"format 1", with(grey8(), [](auto& r) { r.format = 1; }), kBadImage, kBadImage},
        {"format 3", with(rgb24(), [](auto& r) { r.format = 3; }), kBadImage, kBadImage},
        {"width 0", with(grey8(), [](auto& r) { r.width = 0; }), kBadImage, kBadImage},
        {"negative height", with(grey8(), [](auto& r) { r.height = -6; }), kBadImage, kBadImage},
        {"no pixels", with(grey8(), [](auto& r) { r.data = nullptr; }), kBadImage, kBadImage},
        {"step below a row", with(grey8(), [](auto& r) { r.step = 7; }), kBadImage, kBadImage},
        {"rgb step below a row", with(rgb24(), [](auto& r) { r.step = 23; }), kBadImage, kBadImage},
        {"negative step", with(grey8(), [](auto& r) { r.step = -8; }), kBadImage, kBadImage},
        {"one column", with(grey8(), [](auto& r) { r.width = 1; }), kBadImage, kOk},
        {"one row", with(grey8(), [](auto& r) { r.height = 1; }), kBadImage, kOk},
    };
    const auto dbf = makeDebayerFilter();
    const auto imf = makeImageFilter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [module, expected] : {std::pair{dbf.get(), c.dbfStatus}, std::pair{imf.get(), c.imfStatus}}) {
            // Reset for each module, so that a record found here afterwards can only come from
            // this call. The last check of the loop then ties the two together: a record exists
            // exactly when the status is kOk.
            _KyvraImage* raw = nullptr;
            const int status = module->filterImage(c.record, &raw);
            Output out(raw);
            EXPECT_EQ(status, expected) << (module == dbf.get() ? "dbf" : "imf");
            EXPECT_EQ(out != nullptr, status == kOk);
        }
    }
    // The record is a good one here, so the status can only be about the missing out pointer.
    for (Module* module : {dbf.get(), imf.get()})
        EXPECT_EQ(module->filterImage(grey8(), nullptr), kInvalidArgument);
}

TEST(ImageFilterModule, ParametersReadBackAndRefuseOutOfRange)
{
    // One module serves all rows, so their order matters: 80 is accepted for KYVRA_VALUE_18 before
    // 5 is refused, and the refused call must leave 80 in place, not a default.
    const auto imf = makeImageFilter();
    struct Case {
        int id, value, status;
    };
    const Case cases[] = {
        {KYVRA_COLOR, 1, kOk},           {KYVRA_VALUE_16, -20, kOk},  {KYVRA_VALUE_17, 150, kOk},
        {KYVRA_VALUE_18, 80, kOk},       {KYVRA_VALUE_19, 12, kOk},   {KYVRA_VALUE_20, 90, kOk},
        {KYVRA_VALUE_21, 110, kOk},      {KYVRA_VALUE_22, 120, kOk},  {KYVRA_VALUE_18, 5, kValueOutOfRange},
        {KYVRA_VALUE_16, 300, kValueOutOfRange}, {KYVRA_VALUE_22, -1, kValueOutOfRange},
        {KYVRA_STITCHING_RADIUS, 5, kUnknownValue}, {KYVRA_SENSOR_COUNT, 5, kUnknownValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.id << " = " << c.value);
        // Both reads start from -999. For an unknown id neither call may write, so before and
        // after stay -999 and still compare equal.
        int before = -999;
        imf->getValuei(c.id, &before);
        EXPECT_EQ(imf->setValuei(c.id, c.value), c.status);
        int after = -999;
        EXPECT_EQ(imf->getValuei(c.id, &after), c.status == kUnknownValue ? kUnknownValue : kOk);
        EXPECT_EQ(after, c.status == kOk ? c.value : before);
    }
    EXPECT_EQ(imf->getValuei(KYVRA_VALUE_16, nullptr), kInvalidArgument);
}

// The output keeps the input's format and goes through the tables: grey
// images through the grey table, R, G, B ones through their channel's.
TEST(ImageFilterModule, FiltersGreyAndRgbRecords)
{
    const auto imf = makeImageFilter();
    ASSERT_EQ(imf->setValuei(KYVRA_COLOR, 1), kOk);
    ASSERT_EQ(imf->setValuei(KYVRA_VALUE_16, 10), kOk);
    // Blue gain 200 doubles the third channel before the offset is added: 70 * 2 + 10 = 150.
    // Adding the offset first would give 160. Red and green only get the offset, 60 and 70, and
    // the grey image ignores the blue gain: 50 + 10 = 60.
    ASSERT_EQ(imf->setValuei(KYVRA_VALUE_22, 200), kOk);
    struct Case {
        int format;
        cv::Mat image;
        cv::Scalar expected;
    };
    const Case cases[] = {
        {KYVRA_FORMAT_GRAY8, cv::Mat(5, 9, CV_8UC1, cv::Scalar(50)), cv::Scalar(60)},
        {KYVRA_FORMAT_RGB24, cv::Mat(5, 9, CV_8UC3, cv::Scalar(50, 60, 70)), cv::Scalar(60, 70, 150)},
    };
    // Taken by value because recordOver needs a matrix that is not const. Copying a cv::Mat shares
    // its pixels, hence the clone below as the reference for the untouched input.
    for (Case c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        const cv::Mat original = c.image.clone();
        _KyvraImage in = recordOver(c.image, c.format);
        _KyvraImage* raw = nullptr;
        ASSERT_EQ(imf->filterImage(in, &raw), kOk);
        Output out(raw);
        EXPECT_EQ(out->format, c.format);
        EXPECT_NE(out->data, in.data);
        const cv::Mat view = viewOfRecord(*out);
        EXPECT_EQ(cv::norm(view, cv::Mat(view.size(), view.type(), c.expected), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(c.image, original, cv::NORM_INF), 0.0) << "the input stays as it was";
    }
}

} // namespace
} // namespace morvex
