// The blender's values 71 .. 74: ranges, refusals and what a refusal leaves.
#include <gtest/gtest.h>

#include <climits>

#include "blender/blender.h"
#include "kyvra.h"
#include "runtime/status.h"

namespace {

// The refusal is checked from both sides: hasInterface denies the image filter, and calling
// filterImage anyway must return kUnknownInterface, so a caller that skips the query still gets a
// status.
TEST(BlendParameters, OffersTheParameterAndBlendInterfacesOnly)
{
    auto blender = morvex::makeCylindricalBlender();
    ASSERT_TRUE(blender);
    EXPECT_TRUE(blender->hasInterface(KYVRA_PARAMETERS_INTERFACE));
    EXPECT_TRUE(blender->hasInterface(KYVRA_BLEND_INTERFACE));
    EXPECT_FALSE(blender->hasInterface(KYVRA_IMAGE_FILTER_INTERFACE));
    _KyvraImage image{};
    _KyvraImage* out = nullptr;
    EXPECT_EQ(blender->filterImage(image, &out), morvex::kUnknownInterface);
}

TEST(BlendParameters, StartWithTheDocumentedDefaults)
{
    auto blender = morvex::makeCylindricalBlender();
    const struct {
        int id, value;
    } defaults[] = {{KYVRA_STITCHING_RADIUS, 5000000},
                    {KYVRA_STITCHING_ROTATION, 0},
                    {KYVRA_STITCHING_SCALEWIDTH, 0},
                    {KYVRA_STITCHING_CROP, 1}};
    for (const auto& d : defaults) {
        // No expected default equals -12345, so a getter that reports kOk without writing the
        // value fails the comparison below. Starting from 0 would hide that for rotation and scale
        // width.
        int value = -12345;
        EXPECT_EQ(blender->getValuei(d.id, &value), morvex::kOk) << d.id;
        EXPECT_EQ(value, d.value) << d.id;
    }
}

TEST(BlendParameters, AcceptValuesInRangeAndRefuseTheRestKeepingTheOldValue)
{
    // Limits are probed on both sides, such as 360 accepted and 361 refused. Scale width is not
    // one continuous range: 0 and 64 pass while 63 is refused.
    const struct {
        int id;
        int value;
        int status;
    } cases[] = {
        {KYVRA_STITCHING_RADIUS, 1, morvex::kOk},
        {KYVRA_STITCHING_RADIUS, INT_MAX, morvex::kOk},
        {KYVRA_STITCHING_RADIUS, 0, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_RADIUS, -5000000, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_ROTATION, -360, morvex::kOk},
        {KYVRA_STITCHING_ROTATION, 360, morvex::kOk},
        {KYVRA_STITCHING_ROTATION, -361, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_ROTATION, 361, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_SCALEWIDTH, 0, morvex::kOk},
        {KYVRA_STITCHING_SCALEWIDTH, 64, morvex::kOk},
        {KYVRA_STITCHING_SCALEWIDTH, 16384, morvex::kOk},
        {KYVRA_STITCHING_SCALEWIDTH, 63, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_SCALEWIDTH, 16385, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_SCALEWIDTH, -1, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_CROP, 0, morvex::kOk},
        {KYVRA_STITCHING_CROP, 1, morvex::kOk},
        {KYVRA_STITCHING_CROP, 2, morvex::kValueOutOfRange},
        {KYVRA_STITCHING_CROP, -1, morvex::kValueOutOfRange},
    };
    for (const auto& c : cases) {
        // A new blender for each row keeps an accepted value from becoming the next row's starting
        // point, so before holds the default.
        auto blender = morvex::makeCylindricalBlender();
        int before = 0;
        ASSERT_EQ(blender->getValuei(c.id, &before), morvex::kOk);
        EXPECT_EQ(blender->setValuei(c.id, c.value), c.status) << "id " << c.id << " value " << c.value;
        int after = 0;
        ASSERT_EQ(blender->getValuei(c.id, &after), morvex::kOk);
        // Rotation -360 must read back as -360, not wrapped to 0, while a refused radius of 0 must
        // leave 5000000. Rows that set the default itself, such as crop 1, prove only the status.
        EXPECT_EQ(after, c.status == morvex::kOk ? c.value : before) << "id " << c.id << " value " << c.value;
    }
}

TEST(BlendParameters, OtherIdsAreUnknown)
{
    auto blender = morvex::makeCylindricalBlender();
    // 70 and 75 are the direct neighbours of the valid ids. The casts give the braced list the
    // single element type it needs.
    for (int id : {0, int(KYVRA_COLOR), int(KYVRA_VALUE_16), 70, 75, int(KYVRA_DEVICE_MODEL), -1}) {
        // Radius and crop both accept 1, so the refusal here comes from the id and not from the
        // value.
        EXPECT_EQ(blender->setValuei(id, 1), morvex::kUnknownValue) << id;
        int value = 0;
        EXPECT_EQ(blender->getValuei(id, &value), morvex::kUnknownValue) << id;
    }
}

} // namespace
