// timestamps.csv: the line format, and a reader that takes only complete,
// well-formed lines.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "recording/recording_timestamps.h"
#include "temp_dir.h"
#include "recording/timestamps_writer.h"

// Beside the type, so that the comparisons of the standard library find it.
static bool operator==(const FrameTimestamp& a, const FrameTimestamp& b)
{
    // A field added to the type must join this comparison, or the tests that compare whole vectors
    // would pass while that field is wrong.
    return a.frame == b.frame && a.sensor == b.sensor && a.index == b.index && a.timeNs == b.timeNs;
}

namespace {

class TimestampsFileTest : public testing::Test {
protected:
    TempDir dir;

    // Each call reuses one name and truncates what the call before wrote, so the returned path
    // stands for the latest content only.
    std::string write(const std::string& content)
    {
        const std::string path = (dir.path() / kTimestampsFileName).string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a reader opens the path. Binary mode keeps line ends byte for byte.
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
    // Nothing is put between the header and the first line, so the constant has to bring its own
    // line end.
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
    // A last line without a line end is dropped even when its four fields parse: "1,1,1,4" may be
    // the start of "1,1,1,40", and taking it would yield a wrong time.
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
        // Skipped lines are no failure of the file: the reader still returns true, and only the
        // count shows what it left out.
        ASSERT_TRUE(readTimestamps(write(std::string(kTimestampsHeaderLine) + c.body), read)) << c.body;
        EXPECT_EQ(read.size(), c.lines) << c.body;
    }
}

TEST_F(TimestampsFileTest, LinesThatCannotBeReadAreCountedFromTheFirstByItsLineNumber)
{
    struct Case {
        const char* body;      // after the header, which is line 1
        size_t lines;          // handed over
        int64_t unreadable;
        int64_t firstUnreadable;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"1,0,1,40\n2,0,2,80\n", 2, 0, 0},
        {"1,0,1,40\n2,0,2,8", 1, 0, 0},                                     // torn: not a line yet
        {"1,0,1,40\n18446744073709551616,0,2,80\n", 1, 1, 3},                // beyond 64 bits
        {"18446744073709551615,0,2,80\n", 0, 1, 2},                          // beyond a frame number
        {"9223372036854775807,0,2,80\n", 1, 0, 0},                           // the largest frame number
        {"1,0,1,18446744073709551616\n1,0,1,18446744073709551615\n", 1, 1, 2}, // time beyond 64 bits
        {"1,0,1,40\n1,0,1,40\n-2,0,2,80\n2,-1,2,80\n", 2, 2, 4},            // negative
        {"1,0,1,nan\n1,0,1,40\n", 1, 1, 2},
        {"1,0,1,40,7\n1,0,1,40\n", 1, 1, 2},                                 // a field too many
        {"1,0,1\n", 0, 1, 2},                                                // a field too few
        {"1,0,1,40\n\n1,0,1,40\n", 2, 1, 3},                                 // an empty line
        {"1,0,1,+40\n1, 0,1,40\n1,0,1,40\r\n", 0, 3, 2},                     // sign, space, CR
        {"1,0,-2147483648,40\n1,0,-2147483649,40\n", 1, 1, 3},               // index beyond 32 bits
    };
    for (const Case& c : cases) {
        std::vector<FrameTimestamp> taken;
        TimestampsReading reading;
        ASSERT_TRUE(readTimestampLines(write(std::string(kTimestampsHeaderLine) + c.body),
                                       [&](const FrameTimestamp& stamp) { taken.push_back(stamp); }, reading))
            << c.body;
        EXPECT_EQ(taken.size(), c.lines) << c.body;
        EXPECT_EQ(reading.unreadableLines, c.unreadable) << c.body;
        EXPECT_EQ(reading.firstUnreadableLine, c.firstUnreadable) << c.body;
        // The whole-file reader takes the same lines.
        std::vector<FrameTimestamp> read;
        ASSERT_TRUE(readTimestamps(write(std::string(kTimestampsHeaderLine) + c.body), read)) << c.body;
        EXPECT_EQ(read, taken) << c.body;
    }
    // The largest values of every field read back exactly.
    std::vector<FrameTimestamp> read;
    ASSERT_TRUE(readTimestamps(write(std::string(kTimestampsHeaderLine) +
                                     "9223372036854775807,2147483647,-2147483648,18446744073709551615\n"),
                               read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (FrameTimestamp{INT64_MAX, INT32_MAX, INT32_MIN, UINT64_MAX}));
}

TEST_F(TimestampsFileTest, MissingFileOrWrongHeaderIsNoTimestampsFile)
{
    std::vector<FrameTimestamp> read;
    EXPECT_FALSE(readTimestamps((dir.path() / "absent.csv").string(), read));
    for (const char* content : {"", "frame,sensor,index,time_ns", "frame,sensor,index\n1,0,1,40\n", "1,0,1,40\n"})
        EXPECT_FALSE(readTimestamps(write(content), read)) << content;
}

TEST_F(TimestampsFileTest, OnlyARegularFileWithLinesOfBoundedLengthIsRead)
{
    const std::string fifo = (dir.path() / "fifo.csv").string();
    // Nobody opens the other end, so a reader that opened the FIFO in blocking mode would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string header(kTimestampsHeaderLine);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"a FIFO", fifo},
        {"a device", "/dev/zero"},
        {"a directory", dir.path().string()},
        {"no line ends", write(std::string(size_t{1} << 20, '1'))},
        {"a line too long", write(header + "1,0,1,40\n" + std::string(kMaxTimestampLineBytes + 1, '2') + "\n")},
    };
    for (const Case& c : cases) {
        std::vector<FrameTimestamp> read;
        EXPECT_FALSE(readTimestamps(c.path, read)) << c.what;
        // The over-long line follows a good one, 1,0,1,40, which must not be left in the result
        // when the reader gives up.
        EXPECT_TRUE(read.empty()) << c.what;
    }
    std::vector<FrameTimestamp> read;
    // The limit does not count the line end. The run of 2s has no commas, so it is skipped as
    // malformed and only the line before it is read.
    EXPECT_TRUE(readTimestamps(write(header + "1,0,1,40\n" + std::string(kMaxTimestampLineBytes, '2') + "\n"), read))
        << "a line of the longest length is still a line";
    EXPECT_EQ(read.size(), 1u);
}

using TimestampsWriterDeathTest = TimestampsFileTest;

// EXPECT_EXIT runs the lambda in a child process, so the size limit, the ignored signal and the
// exit stay out of the other tests. The child answers by its exit code: 0 for success, 1 for a
// wrong outcome, 2 when the file could not be created.
TEST_F(TimestampsWriterDeathTest, AFullDiskFailsTheAppendWithItsReasonAndLeavesOnlyWholeLines)
{
    // A file size limit stands for a full disk.
    auto appendUnderSizeLimit = [this] {
        // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return
        // with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        WorkingDirectory inside(dir.path());
        // The shortest line here, "1,0,1,1000000007" and its line end, takes 17 bytes, so at most
        // 11 lines fit into 200 bytes and the loop ends soon.
        const rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        TimestampsWriter writer;
        if (!writer.create())
            std::exit(2);
        // The number of the next line to append. It grows only after a success, so when append
        // fails, frame - 1 lines were accepted.
        int64_t frame = 1;
        while (writer.append({frame, 0, static_cast<int32_t>(frame), static_cast<uint64_t>(frame) * 1000000007}))
            ++frame;
        // Saved at once, because the reading below may change errno.
        const int error = errno;
        std::vector<FrameTimestamp> stamps;
        const bool read = readTimestamps(kTimestampsFileName, stamps);
        // Every line read back is whole; the torn one is skipped.
        std::exit(error == EFBIG && read && static_cast<int64_t>(stamps.size()) == frame - 1 ? 0 : 1);
    };
    EXPECT_EXIT(appendUnderSizeLimit(), testing::ExitedWithCode(0), "");
}

TEST_F(TimestampsFileTest, TheWriterOnlyEverMakesANewFile)
{
    WorkingDirectory inside(dir.path());
    writeFile(dir.path() / "victim", "not yours");
    const std::function<void()> plants[] = {
        [] { writeFile(kTimestampsFileName, "an earlier recording's"); },
        [&] { std::filesystem::create_symlink(dir.path() / "victim", kTimestampsFileName); },
        [] { std::filesystem::create_symlink("/dev/null", kTimestampsFileName); },
        [] { ASSERT_EQ(::mkfifo(kTimestampsFileName, 0644), 0); },
    };
    for (const auto& plant : plants) {
        // Removes a link itself, not what it points to, and is no error on the first round, when
        // nothing is there yet.
        std::filesystem::remove(kTimestampsFileName);
        plant();
        TimestampsWriter writer;
        // Cleared so that EEXIST below can only come from this round's create().
        errno = 0;
        EXPECT_FALSE(writer.create()); // at once: a FIFO is not opened
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readFile(dir.path() / "victim"), "not yours");
    }
    std::filesystem::remove(kTimestampsFileName);
    TimestampsWriter writer;
    ASSERT_TRUE(writer.create());
    ASSERT_TRUE(writer.append({1, 0, 5, 40}));
    // Read while the writer is still open, so append must have handed the line to the system
    // before returning.
    EXPECT_EQ(readFile(dir.path() / kTimestampsFileName), std::string(kTimestampsHeaderLine) + "1,0,5,40\n");
}

} // namespace
