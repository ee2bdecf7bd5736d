// timestamps.csv: the line format, and a reader that takes only complete,
// well-formed lines.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_timestamps.h"
#include "temp_dir.h"

// Beside the type, so that the comparisons of the standard library find it.
static bool operator==(const FrameTimestamp& a, const FrameTimestamp& b)
{
    return a.frame == b.frame && a.sensor == b.sensor && a.index == b.index && a.timeNs == b.timeNs;
}

namespace {

class TimestampsFileTest : public testing::Test {
protected:
    TempDir dir;

    std::string write(const std::string& content)
    {
        const std::string path = (dir.path() / kTimestampsFileName).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(TimestampsFileTest, LinesAreDecimalAndReadBack)
{
    const std::vector<FrameTimestamp> stamps = {
        {1, 0, 100, 40000000}, {1, 1, 101, 40000000}, {1000000, 9, -5, UINT64_MAX}, {2, 0, INT32_MIN, 0}};
    EXPECT_EQ(timestampLine(stamps[0]), "1,0,100,40000000\n");
    EXPECT_EQ(timestampLine(stamps[2]), "1000000,9,-5,18446744073709551615\n");
    std::string content = kTimestampsHeaderLine;
    for (const FrameTimestamp& stamp : stamps)
        content += timestampLine(stamp);
    std::vector<FrameTimestamp> read;
    ASSERT_TRUE(readTimestamps(write(content), read));
    EXPECT_EQ(read, stamps);
}

TEST_F(TimestampsFileTest, TornOrMalformedLinesAreSkipped)
{
    struct Case {
        const char* body;
        size_t lines;
    };
    const Case cases[] = {
        {"1,0,1,40\n1,1,1,4", 1},        // torn in the last field
        {"1,0,1,40\n1,1,", 1},           // torn after a comma
        {"1,0,1,40\n1,1,1,40\n", 2},     // complete
        {"1,0,1,40\n", 1},
        {"", 0},
        {"1,0,1\n2,0,2,80\n", 1},        // a field short
        {"1,0,1,40,5\n", 0},             // a field too many
        {"0,0,1,40\n", 0},               // frame numbers start at 1
        {"1,-1,1,40\n", 0},              // no negative sensor
        {"1,0,1,-40\n", 0},              // no negative time
        {"1,0,x,40\n1,0,,40\n", 0},      // not numbers
        {"1,0,2147483648,40\n", 0},      // index beyond 32 bits
        {"1,0,1,40\r\n", 0},             // not our line end
    };
    for (const Case& c : cases) {
        std::vector<FrameTimestamp> read;
        ASSERT_TRUE(readTimestamps(write(std::string(kTimestampsHeaderLine) + c.body), read)) << c.body;
        EXPECT_EQ(read.size(), c.lines) << c.body;
    }
}

TEST_F(TimestampsFileTest, MissingFileOrWrongHeaderIsNoTimestampsFile)
{
    std::vector<FrameTimestamp> read;
    EXPECT_FALSE(readTimestamps((dir.path() / "absent.csv").string(), read));
    for (const char* content : {"", "frame,sensor,index,time_ns", "frame,sensor,index\n1,0,1,40\n", "1,0,1,40\n"})
        EXPECT_FALSE(readTimestamps(write(content), read)) << content;
}

} // namespace
