// rig_capture ending when asked: after a duration or a number of frame sets
// as a stop signal ends it, and before the free space of its disk falls
// below its limit (--min-free), with a line and an exit status of its own.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"

namespace {

class CaptureEndTest : public ProgramTest {
protected:
    std::string monoRig() { return rigFile("mono", kMonoRigTwoSensors); }
};

// The lines of standard error without the "Missed" lines a loaded machine
// may add.
std::vector<std::string> linesWithoutMissed(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(err))
        if (line.rfind("Missed ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// M of the closing line's ", M missed", 0 when it has none.
int missedOf(const std::string& err)
{
    std::smatch match;
    static const std::regex closing("Captured [0-9]+ frame sets, ([0-9]+) missed\n$");
    return std::regex_search(err, match, closing) ? std::stoi(match[1]) : 0;
}

TEST_F(CaptureEndTest, ADurationEndsTheCaptureAsAStopDoes)
{
    constexpr double kSeconds = 1.5;
    constexpr int kFps = 10;
    Launch run = launch(RIG_CAPTURE, {"--duration=1.5"}, {{"MORVEX_SIM_RIGS", monoRig()},
                                                          {"MORVEX_SIM_FPS", std::to_string(kFps)}});
    run.timeout = scaledTimeout(std::chrono::seconds(60));
    const ProgramEnd end = runProgram(run);
    // Ended by the duration: no signal came, and it exits as after one.
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const int frames = capturedFrameSets(end.err);
    ASSERT_GE(frames, 1) << end.err;
    std::vector<std::string> expected = captureMessages("sim0:monotest2", frames, 2);
    const std::vector<std::string> lines = linesWithoutMissed(end.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected)
        << "every frame set is whole, and nothing else is said";
    // The rig makes 10 frame sets a second: in 1.5 s it made about 15, and
    // a loaded machine may have missed some of them, but never more than
    // the rig could have made meanwhile (one more for each end of the
    // interval).
    const int made = frames + missedOf(end.err);
    EXPECT_LE(made, static_cast<int>(std::ceil(kSeconds * kFps)) + 2) << end.err;
    EXPECT_GE(made, static_cast<int>(kSeconds * kFps) - 2) << end.err;
    EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(frames));
    EXPECT_EQ(checksumProblemsIn(work.path(), true), std::vector<std::string>{});
}

TEST_F(CaptureEndTest, FrameSetsRecordsExactlyThatMany)
{
    Launch run = launch(RIG_CAPTURE, {"--frame-sets=7"}, {{"MORVEX_SIM_RIGS", monoRig()}, {"MORVEX_SIM_FPS", "50"}});
    run.timeout = scaledTimeout(std::chrono::seconds(60));
    const ProgramEnd end = runProgram(run);
    ASSERT_TRUE(end.exited(0)) << end.describe();
    std::vector<std::string> expected = captureMessages("sim0:monotest2", 7, 2);
    expected.push_back("Captured 7 frame sets, " + std::to_string(missedOf(end.err)) + " missed");
    EXPECT_EQ(linesWithoutMissed(end.err), expected);
    const auto recorded = rawFramesIn(work.path());
    ASSERT_EQ(recorded.size(), 7u);
    for (const auto& [frame, sensors] : recorded)
        EXPECT_EQ(sensors, (std::set<int>{0, 1})) << "frame set " << frame;
    EXPECT_EQ(successfulReads(), 7) << "no frame set read beyond the seventh";
    EXPECT_EQ(checksumProblemsIn(work.path(), true), std::vector<std::string>{});
    EXPECT_EQ(unreleasedAtExit(), 0);
}

TEST_F(CaptureEndTest, ABadValueIsAUsageErrorWithOneLineAndNothingTouched)
{
    const char* const arguments[] = {
        "--duration=0",   "--duration=-1",   "--duration=abc", "--duration=", "--duration=1.5s",
        "--duration=1e3", "--frame-sets=0",  "--frame-sets=-3", "--frame-sets=2.5", "--frame-sets=x",
        "--frame-sets=99999999999", "--min-free=-1", "--min-free=1X", "--min-free=G", "--min-free=",
        "--min-free=99999999999T",
    };
    for (const char* argument : arguments) {
        emptyWorkingDirectory();
        std::filesystem::remove(tracePath());
        const ProgramEnd end = runProgram(launch(RIG_CAPTURE, {argument}, {{"MORVEX_SIM_RIGS", monoRig()}}));
        EXPECT_TRUE(end.exited(1)) << argument << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.err);
        ASSERT_EQ(lines.size(), 1u) << argument << "\n" << end.err;
        const std::string option(argument, std::strchr(argument, '=') - argument);
        EXPECT_EQ(lines[0].rfind(option + " needs ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("(rig_capture --help tells the usage)"), std::string::npos) << lines[0];
        EXPECT_TRUE(std::filesystem::is_empty(work.path())) << argument;
        EXPECT_TRUE(traceOperations().empty()) << argument << ": the library is never touched";
    }
}

TEST_F(CaptureEndTest, TooLittleFreeSpaceAtTheStartRecordsNothing)
{
    // 2^60 bytes: more than any disk has free.
    const ProgramEnd end =
        runProgram(launch(RIG_CAPTURE, {"--min-free=1048576T"}, {{"MORVEX_SIM_RIGS", monoRig()}}));
    EXPECT_TRUE(end.exited(4)) << end.describe();
    const std::vector<std::string> lines = linesOf(end.err);
    ASSERT_EQ(lines.size(), 1u) << end.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Only [0-9]+ bytes free here, less than --min-free "
                                                      "\\(1152921504606846976 bytes\\): nothing recorded")))
        << lines[0];
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
    EXPECT_TRUE(traceOperations().empty()) << "no rig is opened";
}

// A tmpfs of its own in a mount namespace of this test process, so that
// the disk the capture fills is small and nothing outside sees it.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, const std::string& size)
        : at_(at)
    {
        if (::geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here reaches the namespace it came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    // Why there is none, empty when it is mounted.
    const std::string& why() const { return why_; }

private:
    std::filesystem::path at_;
    std::string why_;
    bool mounted_ = false;
};

TEST_F(CaptureEndTest, MinFreeStopsBeforeTheDiskIsFullWithEveryFrameSetWhole)
{
    // 1.44 MB a frame set of the wide rig: a disk of 24 MiB that must keep
    // 8 MiB free holds about ten of them.
    const std::filesystem::path disk = work.path() / "disk";
    std::filesystem::create_directory(disk);
    const SmallDisk small(disk, "24m");
    if (!small.why().empty())
        GTEST_SKIP() << small.why();
    constexpr uint64_t kMinFree = uint64_t{8} << 20;
    Launch run = launch(RIG_CAPTURE, {"--min-free=8M"},
                        {{"MORVEX_SIM_RIGS", rigFile("wide", kWideRigOneSensor)}, {"MORVEX_SIM_FPS", "20"}});
    run.workingDirectory = disk;
    run.timeout = scaledTimeout(std::chrono::seconds(60));
    const ProgramEnd end = runProgram(run);
    EXPECT_TRUE(end.exited(4)) << end.describe();
    const std::vector<std::string> lines = linesWithoutMissed(end.err);
    ASSERT_GE(lines.size(), 2u) << end.err;
    const int frames = capturedFrameSets(end.err);
    ASSERT_GE(frames, 1) << end.err;
    // Every frame set counted is written whole, then the line that names
    // the free space and the limit, then the closing line.
    std::vector<std::string> expected = captureMessages("sim0:widetest1", frames, 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 2), expected) << end.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[lines.size() - 2], match,
                                 std::regex("Stopped before the free space falls below --min-free: ([0-9]+) "
                                            "bytes free, the limit is 8388608 bytes")))
        << lines[lines.size() - 2];
    EXPECT_GE(std::stoull(match[1]), kMinFree);
    EXPECT_EQ(lines.back().rfind("Captured " + std::to_string(frames) + " frame sets", 0), 0u) << lines.back();
    // Stopped before the disk was full: the limit holds, and it got near it.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.c_str(), &space), 0);
    const uint64_t freeBytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    EXPECT_GE(freeBytes, kMinFree);
    EXPECT_GE(frames, 5) << "a disk of 24 MiB keeping 8 MiB holds more";
    const auto recorded = rawFramesIn(disk);
    EXPECT_EQ(recorded.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(otherFilesIn(disk).empty());
    EXPECT_EQ(checksumProblemsIn(disk, true), std::vector<std::string>{});
}

} // namespace
