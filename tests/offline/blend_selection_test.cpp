// Which sensors reach the blender, for both rig models and every count.
#include <gtest/gtest.h>

#include "development/blend_selection.h"

// The model name is matched as written: the lower-case name with the s gives 2, while the same
// letters in capitals give 1.
TEST(BlendSelection, StrideFollowsTheModel)
{
    EXPECT_EQ(blendStride("vorlins6kq2v418"), 2);
    EXPECT_EQ(blendStride("vorlin6kq2v418"), 1);
    EXPECT_EQ(blendStride("VORLINS6KQ2V418"), 1);
    EXPECT_EQ(blendStride(""), 1);
}

TEST(BlendSelection, SensorsHandedOverAndConfigured)
{
    struct Case {
        int stride;
        int sensorCount;
        std::vector<int> handedOver;
        std::vector<int> configured;
    };
    // The two lists differ in one case only, 1/7: sensors 0 to 6 are handed over, but the
    // configured ones stop after five, at 4. With 2/10 exactly five sensors remain, so both lists
    // are alike.
    const Case cases[] = {
        {1, 1, {0}, {0}},
        {1, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {1, 7, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4}},
        {2, 1, {0}, {0}},
        {2, 2, {0}, {0}},
        {2, 3, {0, 2}, {0, 2}},
        {2, 8, {0, 2, 4, 6}, {0, 2, 4, 6}},
        {2, 10, {0, 2, 4, 6, 8}, {0, 2, 4, 6, 8}},
        {1, 0, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strideSensors(c.stride, c.sensorCount), c.handedOver) << c.stride << "/" << c.sensorCount;
        EXPECT_EQ(blendedSensors(c.stride, c.sensorCount), c.configured) << c.stride << "/" << c.sensorCount;
    }
}
