// The image filter: its values, their ranges and the level tables.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "imaging/processing.h"
#include "kyvra.h"
#include "runtime/status.h"
#include "sim/rig_filter.h"

namespace morvex {
namespace {

// The fixed seed makes each run see the same pixels. The upper bound of a uniform fill is
// exclusive, so 256 gives levels 0 to 255.
cv::Mat randomImage(int type, uint64 seed)
{
    cv::Mat image(37, 53, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

TEST(ImageFilter, NeutralValuesGiveTheIdentity)
{
    // The colour switch alone must not change a level: with all gains neutral the channel tables
    // equal the grey one in both settings.
    for (int color : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "colour " << color);
        ImageFilter filter;
        ASSERT_EQ(filter.setValue(KYVRA_COLOR, color), kOk);
        for (int level = 0; level < 256; ++level) {
            ASSERT_EQ(filter.greyTable()[level], level);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(filter.channelTable(c)[level], level);
        }
        // The tables are known to be the identity by now, so this part tests apply itself on one
        // and on three channels.
        for (int type : {CV_8UC1, CV_8UC3}) {
            const cv::Mat in = randomImage(type, 7);
            cv::Mat out;
            filter.apply(in, out);
            ASSERT_EQ(out.type(), type);
            EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0.0);
        }
    }
}

// What one value does to single levels of the grey table (and so of every
// channel when 9 is 0), by the formula of docs/image-filter.md.
TEST(ImageFilter, EachValueShapesTheTable)
{
    // Each row sets a single value on a new filter, which keeps the other values neutral and shows
    // the effect of one step of the formula alone.
    struct Case {
        int id, value, levelIn, levelOut;
    };
    // Levels are scaled to 0 .. 1, shaped and scaled back, with halves rounded up. Gain 50 on 101
    // gives 50.5, so 51. Gamma 200 on 64 gives 255 * (64 / 255)^0.5 = 127.75, so 128. Black 55 on
    // 155 gives 100 / 200 of 255 = 127.5, so 128. Black 254 leaves a span of one level, the
    // smallest that can still be divided by.
    const Case cases[] = {
        {KYVRA_VALUE_16, 20, 100, 120},   {KYVRA_VALUE_16, 20, 250, 255},  // offset, clipped at white
        {KYVRA_VALUE_16, -30, 100, 70},   {KYVRA_VALUE_16, -30, 10, 0},    // clipped at black
        {KYVRA_VALUE_16, 255, 0, 255},    {KYVRA_VALUE_16, -255, 255, 0},
        {KYVRA_VALUE_17, 200, 100, 200},  {KYVRA_VALUE_17, 200, 200, 255}, // gain
        {KYVRA_VALUE_17, 50, 101, 51},    {KYVRA_VALUE_17, 0, 255, 0},
        {KYVRA_VALUE_17, 800, 10, 80},
        {KYVRA_VALUE_18, 200, 64, 128},   {KYVRA_VALUE_18, 50, 128, 64},   // gamma: level^(100/gamma)
        {KYVRA_VALUE_18, 1000, 0, 0},     {KYVRA_VALUE_18, 10, 255, 255},
        {KYVRA_VALUE_19, 55, 55, 0},      {KYVRA_VALUE_19, 55, 30, 0},     // black level, then stretched
        {KYVRA_VALUE_19, 55, 155, 128},   {KYVRA_VALUE_19, 55, 255, 255},
        {KYVRA_VALUE_19, 254, 254, 0},    {KYVRA_VALUE_19, 254, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.id << " = " << c.value << ", level " << c.levelIn);
        ImageFilter filter;
        ASSERT_EQ(filter.setValue(c.id, c.value), kOk);
        EXPECT_EQ(filter.greyTable()[c.levelIn], c.levelOut);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(filter.channelTable(channel)[c.levelIn], c.levelOut);
    }
}

TEST(ImageFilter, ValuesCombineInDocumentedOrder)
{
    // black 55, gamma 200, gain 150, offset -10 on level 155:
    // x = 100 / 200 = 0.5; 0.5^0.5 = 0.70711; 255 * 0.70711 * 1.5 - 10 = 260.5 -> 255.
    // on level 80: x = 25 / 200 = 0.125; 0.35355 * 382.5 - 10 = 125.24 -> 125.
    ImageFilter filter;
    for (auto [id, value] : {std::pair{KYVRA_VALUE_19, 55}, {KYVRA_VALUE_18, 200}, {KYVRA_VALUE_17, 150},
                             {KYVRA_VALUE_16, -10}})
        ASSERT_EQ(filter.setValue(id, value), kOk);
    // Clipping has to wait for the last step. Were the gain's 270.5 cut to 255 first, the offset
    // would then bring the level down to 245.
    EXPECT_EQ(filter.greyTable()[155], 255);
    EXPECT_EQ(filter.greyTable()[80], 125);
    // Level 40 lies below black 55, so it must be held at 0 before the power: a negative base with
    // a fractional exponent has no real result. The offset then gives -10, which is clipped to 0.
    EXPECT_EQ(filter.greyTable()[40], 0);
}

// 20 .. 22 scale their own channel, only when 9 says colour, and never
// grey images.
TEST(ImageFilter, BalanceGainsActOnTheirChannelOfColourImages)
{
    struct Case {
        int id, channel;
    };
    for (const Case& c : {Case{KYVRA_VALUE_20, 0}, Case{KYVRA_VALUE_21, 1}, Case{KYVRA_VALUE_22, 2}}) {
        // Any value other than 0 means colour, so -1 must behave like 1.
        for (int color : {0, 1, -1}) {
            SCOPED_TRACE(testing::Message() << "value " << c.id << ", colour " << color);
            ImageFilter filter;
            ASSERT_EQ(filter.setValue(KYVRA_COLOR, color), kOk);
            ASSERT_EQ(filter.setValue(c.id, 200), kOk);
            // The levels differ, so a gain on the wrong channel shows, and they are small enough
            // that doubling gives at most 160 and never clips.
            cv::Mat in(2, 2, CV_8UC3, cv::Scalar(60, 70, 80));
            cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(60));
            cv::Mat out, greyOut;
            filter.apply(in, out);
            filter.apply(grey, greyOut);
            // For KYVRA_VALUE_21 the expected pixel is (60, 140, 80) with colour 1 or -1 and (60,
            // 70, 80) with colour 0. The grey image stays at 60 throughout.
            cv::Vec3b expected(60, 70, 80);
            if (color != 0)
                expected[c.channel] = static_cast<uchar>(2 * expected[c.channel]);
            EXPECT_EQ(out.at<cv::Vec3b>(1, 1), expected);
            EXPECT_EQ(greyOut.at<uchar>(1, 1), 60);
        }
    }
}

TEST(ImageFilter, RangesOfTheValues)
{
    struct Case {
        int id, value, status;
    };
    // Both ends of a range are accepted and the next number outside is refused. Gamma starts at
    // 10, which also keeps 0 out of the exponent 100 / gamma, and black ends at 254, which keeps
    // its divisor 255 - black above 0. The colour switch has no range here. The ids 15 and 23 lie
    // directly beside the known block 16 .. 22.
    const Case cases[] = {
        {KYVRA_COLOR, -1, kOk},          {KYVRA_COLOR, 0, kOk},             {KYVRA_COLOR, 7, kOk},
        {KYVRA_VALUE_16, -255, kOk},     {KYVRA_VALUE_16, 255, kOk},
        {KYVRA_VALUE_16, -256, kValueOutOfRange}, {KYVRA_VALUE_16, 256, kValueOutOfRange},
        {KYVRA_VALUE_17, 0, kOk},        {KYVRA_VALUE_17, 800, kOk},
        {KYVRA_VALUE_17, -1, kValueOutOfRange},   {KYVRA_VALUE_17, 801, kValueOutOfRange},
        {KYVRA_VALUE_18, 10, kOk},       {KYVRA_VALUE_18, 1000, kOk},
        {KYVRA_VALUE_18, 9, kValueOutOfRange},    {KYVRA_VALUE_18, 1001, kValueOutOfRange},
        {KYVRA_VALUE_18, 0, kValueOutOfRange},
        {KYVRA_VALUE_19, 0, kOk},        {KYVRA_VALUE_19, 254, kOk},
        {KYVRA_VALUE_19, -1, kValueOutOfRange},   {KYVRA_VALUE_19, 255, kValueOutOfRange},
        {KYVRA_VALUE_20, 0, kOk},        {KYVRA_VALUE_20, 800, kOk},        {KYVRA_VALUE_20, 801, kValueOutOfRange},
        {KYVRA_VALUE_21, 0, kOk},        {KYVRA_VALUE_21, -1, kValueOutOfRange},
        {KYVRA_VALUE_22, 800, kOk},      {KYVRA_VALUE_22, 1000, kValueOutOfRange},
        {8, 0, kUnknownValue},           {15, 0, kUnknownValue},            {23, 100, kUnknownValue},
        {KYVRA_STITCHING_RADIUS, 1, kUnknownValue}, {-16, 0, kUnknownValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.id << " = " << c.value);
        // A new filter for each row, so the value expected after a refusal is always the default.
        ImageFilter filter;
        // A copy, not a reference, since it has to keep the old values while the filter changes.
        const ImageFilterSettings before = filter.settings();
        EXPECT_EQ(filter.setValue(c.id, c.value), c.status);
        // 12345 lies outside every range above. Finding it again proves that get leaves its output
        // alone for an unknown id.
        int readBack = 12345;
        if (c.status == kUnknownValue) {
            EXPECT_EQ(filter.settings().get(c.id, &readBack), kUnknownValue);
            EXPECT_EQ(readBack, 12345);
        } else {
            ASSERT_EQ(filter.settings().get(c.id, &readBack), kOk);
            int previous = 0;
            ASSERT_EQ(before.get(c.id, &previous), kOk);
            EXPECT_EQ(readBack, c.status == kOk ? c.value : previous);
        }
        if (c.status != kOk) {
            // A refusal must leave settings and tables together as they were. With the defaults
            // the table is the identity, so one level is enough to show a rebuild with wrong
            // values.
            EXPECT_TRUE(filter.settings() == before);
            EXPECT_EQ(filter.greyTable()[77], 77) << "a refused value leaves the tables alone";
        }
    }
}

TEST(ImageFilter, AppliesInPlaceAndIntoARecordView)
{
    ImageFilter filter;
    ASSERT_EQ(filter.setValue(KYVRA_VALUE_16, 5), kOk);
    cv::Mat image = randomImage(CV_8UC3, 3);
    const cv::Mat original = image.clone();
    // Source and target are the same matrix, which works because each result depends only on the
    // byte it replaces.
    filter.apply(image, image);
    cv::Mat expected;
    cv::add(original, cv::Scalar::all(5), expected); // saturating
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);

    // A colour row takes 53 * 3 = 159 bytes and the step is 200, so the view has 41 bytes of
    // padding in each row, as an output record may have.
    std::vector<uchar> buffer(static_cast<size_t>(original.rows) * 200, 0);
    cv::Mat view(original.rows, original.cols, CV_8UC3, buffer.data(), 200);
    filter.apply(original, view);
    // apply must write into a target that already has the right size and type. If it allocated new
    // pixels, only the matrix header would follow them and the buffer behind the view would stay
    // empty.
    EXPECT_EQ(view.data, buffer.data());
    EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0.0);
}

// Every pixel through its channel's table, one at a time: what apply must
// give whichever way it takes (a copy for tables that change nothing).
cv::Mat lookedUpPixelByPixel(const ImageFilter& filter, const cv::Mat& in)
{
    cv::Mat out(in.size(), in.type());
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols * in.channels(); ++x) {
            // x counts bytes along the row, not pixels, so in a colour image x % 3 is the channel:
            // byte 4 is the second channel of pixel 1.
            const auto& table = in.channels() == 1 ? filter.greyTable() : filter.channelTable(x % 3);
            out.ptr<uchar>(y)[x] = table[in.ptr<uchar>(y)[x]];
        }
    return out;
}

// Neutral tables, tables neutral for grey images but not for colour ones, and
// tables that change every kind, each into a new matrix, in place and into a
// view with padded rows.
TEST(ImageFilter, EveryTableKindAndTargetGivesTheLookedUpPixels)
{
    struct Case {
        const char* what;
        int color, id, value;
    };
    // Gains are percentages, so 100 is neutral. With "red gain only" the grey table remains the
    // identity while the table of channel 0 does not, so a decision to copy has to look at the
    // tables that the image type really uses.
    const Case cases[] = {
        {"neutral, mono", 0, KYVRA_VALUE_17, 100},
        {"neutral, colour", 1, KYVRA_VALUE_20, 100},
        {"red gain only", 1, KYVRA_VALUE_20, 150},
        {"blue gain ignored without colour", 0, KYVRA_VALUE_22, 30},
        {"gain", 0, KYVRA_VALUE_17, 150},
        {"offset, colour", 1, KYVRA_VALUE_16, -40},
    };
    for (const Case& c : cases) {
        ImageFilter filter;
        ASSERT_EQ(filter.setValue(KYVRA_COLOR, c.color), kOk);
        ASSERT_EQ(filter.setValue(c.id, c.value), kOk);
        for (int type : {CV_8UC1, CV_8UC3}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << (type == CV_8UC1 ? "grey" : "colour"));
            const cv::Mat in = randomImage(type, 11);
            // Computed before any call of apply, from the filter's tables, so the three targets
            // are compared with the same independent result.
            const cv::Mat expected = lookedUpPixelByPixel(filter, in);

            cv::Mat fresh;
            filter.apply(in, fresh);
            EXPECT_EQ(cv::norm(fresh, expected, cv::NORM_INF), 0.0);

            // Works on a clone because filtering in place overwrites its source, and the view
            // below still needs the unfiltered input.
            cv::Mat inPlace = in.clone();
            filter.apply(inPlace, inPlace);
            EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);

            // Seven spare bytes per row give steps of 60 for grey and 166 for colour, so the view
            // is not continuous and cannot be handled as one long row.
            const size_t step = static_cast<size_t>(in.cols * in.channels() + 7);
            std::vector<uchar> buffer(static_cast<size_t>(in.rows) * step, 0xA5);
            cv::Mat view(in.rows, in.cols, type, buffer.data(), step);
            filter.apply(in, view);
            EXPECT_EQ(view.data, buffer.data());
            EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0.0);
            // step - 1 is the last padding byte of the first row. It still holds the fill value
            // only if writing stopped at the end of the pixels.
            EXPECT_EQ(buffer[step - 1], 0xA5) << "the padding between rows stays untouched";
        }
    }
}

// A copy keeps its own tables when the original changes afterwards.
TEST(ImageFilter, CopiesAreIndependent)
{
    ImageFilter original;
    // The copy is made while the tables are neutral. Gain 0 then maps every level of the original
    // to 0, so tables shared between the two would turn the copy's 90 into 0.
    ImageFilter copy = original;
    ASSERT_EQ(original.setValue(KYVRA_VALUE_17, 0), kOk);
    const cv::Mat in(1, 1, CV_8UC1, cv::Scalar(90));
    cv::Mat out;
    copy.apply(in, out);
    EXPECT_EQ(out.at<uchar>(0, 0), 90);
    original.apply(in, out);
    EXPECT_EQ(out.at<uchar>(0, 0), 0);
}

TEST(ImageFilterSettings, OfRigTakesTheRigsValues)
{
    RigDescription rig;
    rig.color = 1;
    // The seven values stand in the order of their ids: offset, gain, gamma, black, then the red,
    // green and blue gains. All differ, so two swapped fields would show.
    rig.values16to22 = {-3, 120, 90, 4, 110, 95, 130};
    const ImageFilterSettings colour = filterSettingsOfRig(rig);
    EXPECT_EQ(colour.color, 1);
    EXPECT_EQ(colour.offset, -3);
    EXPECT_EQ(colour.gain, 120);
    EXPECT_EQ(colour.gamma, 90);
    EXPECT_EQ(colour.black, 4);
    EXPECT_EQ(colour.redGain, 110);
    EXPECT_EQ(colour.greenGain, 95);
    EXPECT_EQ(colour.blueGain, 130);

    // A mono rig reports 0 for 20 .. 22; out-of-range values are clamped.
    rig.color = 0;
    // The first four each lie beyond a limit and move to the nearest one: -300 to -255, 900 to
    // 800, 5 to 10, 255 to 254. The zeros are different: 0 is within 0 .. 800, so clamping would
    // keep it and blacken the channel. They become the neutral 100 instead.
    rig.values16to22 = {-300, 900, 5, 255, 0, 0, 0};
    const ImageFilterSettings mono = filterSettingsOfRig(rig);
    EXPECT_EQ(mono.offset, -255);
    EXPECT_EQ(mono.gain, 800);
    EXPECT_EQ(mono.gamma, 10);
    EXPECT_EQ(mono.black, 254);
    EXPECT_EQ(mono.redGain, 100);
    EXPECT_EQ(mono.greenGain, 100);
    EXPECT_EQ(mono.blueGain, 100);
}

} // namespace
} // namespace morvex
