// rig_develop never leaves an image under its final name that is not wholly
// on disk: not on a full disk, not when killed in the middle of a write, and
// never by writing through a symbolic link planted under that name.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "develop_expectations.h"
#include "image_integrity.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

std::string lastLine(const ProgramEnd& result)
{
    const std::vector<std::string> lines = result.errLines();
    return lines.empty() ? std::string() : lines.back();
}

// Every developed and stitched image in dir is whole, and no temporary file
// is left: what a run that failed or was killed may leave.
void expectOnlyWholeImages(const fs::path& dir, const std::string& context)
{
    for (const std::string& name : writtenImages(dir)) {
        if (isTemporaryFileName(name))
            continue; // counted below where none may remain
        EXPECT_EQ(bmpDefect(dir / name), "") << context << ": " << name;
    }
}

// A small tmpfs mounted over a directory for the object's lifetime.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size) : where_(where)
    {
        const std::string options = "size=" + size;
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (error_.empty())
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Empty when mounted.
    const std::string& error() const { return error_; }

private:
    fs::path where_;
    std::string error_;
};

} // namespace

TEST(DevelopIntegrity, AWriteLimitLikeAFullDiskEndsWithStatus3AndNoTornImage)
{
    // The first developed colour image (about 1 MB) exceeds the limit; the
    // raw frame files were written by the test itself.
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 2);
    Launch options;
    options.fileSizeLimit = 500000;

    const ProgramEnd result = runDevelop(dir.path(), options);

    EXPECT_TRUE(result.exited(3)) << result.describe();
    EXPECT_EQ(lastLine(result), "Failed to write image " + developedImageFileName(1, 0) + ": File too large");
    EXPECT_TRUE(writtenImages(dir.path()).empty()) << "neither a torn image nor its temporary file";
}

TEST(DevelopIntegrity, AFullDiskEndsWithStatus3AndLeavesOnlyWholeImages)
{
    TempDir dir;
    // Room for the raw frames of one mono frame set of three sensors (about
    // 1.1 MB) and one developed image more, not for the whole frame set.
    SmallDisk disk(dir.path(), "1600k");
    if (!disk.error().empty())
        GTEST_SKIP() << "no tmpfs can be mounted here (it needs root and the right to mount): " << disk.error();
    writeRecording(dir.path(), monoRecording(3), 1);

    const ProgramEnd result = runDevelop(dir.path());

    EXPECT_TRUE(result.exited(3)) << result.describe();
    const std::string last = lastLine(result);
    ASSERT_EQ(last.rfind("Failed to write image ", 0), 0u) << result.describe();
    EXPECT_NE(last.find(": No space left on device"), std::string::npos) << last;
    EXPECT_FALSE(fs::exists(dir / last.substr(22, last.find(": ") - 22))) << "the image that failed is not there at all";
    expectOnlyWholeImages(dir.path(), "full disk");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(stitchedExists(dir.path(), 1));
}

TEST(DevelopIntegrity, AKillDuringAWriteLeavesOnlyWholeImagesUnderTheirNames)
{
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 40);
    for (int run = 0; run < 8; ++run) {
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 3);
        Launch launch;
        launch.program = RIG_DEVELOP_PROGRAM;
        launch.workingDirectory = dir.path();
        RunningProgram program(launch);
        ASSERT_TRUE(program.waitForErr("Writing " + developedImageFileName(1, 0) + "\n")) << program.err();
        const int delay = delayMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        program.sendSignal(SIGKILL);
        const ProgramEnd end = program.wait();
        const std::string context =
            "seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " ms";
        if (end.signal != SIGKILL)
            continue; // the run ended before the kill: nothing to judge
        // A temporary file may stay behind a kill; under a final name only
        // whole images.
        expectOnlyWholeImages(dir.path(), context);
        // A new run replaces what the killed one left and develops everything.
        const ProgramEnd again = runDevelop(dir.path());
        ASSERT_TRUE(again.exited(0)) << context << ": " << again.describe();
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << context;
        EXPECT_EQ(writtenImages(dir.path()).size(), 3u * 6u) << context;
    }
}

TEST(DevelopIntegrity, ASymbolicLinkUnderAnOutputNameIsReplacedNotWrittenThrough)
{
    TempDir dir;
    TempDir elsewhere;
    writeRecording(dir.path(), monoRecording(2), 1);
    writeFile(elsewhere / "victim", "not yours");
    writeFile(elsewhere / "victim-partial", "not yours either");
    fs::create_symlink(elsewhere / "victim", dir / developedImageFileName(1, 0));
    // Under a temporary name of the stitched image: removed at the start as
    // a killed run's leftover, its target untouched.
    fs::create_symlink(elsewhere / "victim-partial", dir / (stitchedImageFileName(1) + ".partial-a1B2c3"));

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(readFile(elsewhere / "victim"), "not yours");
    EXPECT_EQ(readFile(elsewhere / "victim-partial"), "not yours either");
    EXPECT_FALSE(fs::is_symlink(dir / developedImageFileName(1, 0)));
    EXPECT_EQ(bmpDefect(dir / developedImageFileName(1, 0)), "");
    EXPECT_EQ(bmpDefect(dir / stitchedImageFileName(1)), "");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

TEST(DevelopIntegrity, AStopSignalEndsAfterWholeFrameSetsAndLeavesNoTemporaryFile)
{
    SKIP_UNLESS_REAL_KERNEL();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 12);
        // A temporary file a killed run left behind goes at the start.
        writeFile(dir / (developedImageFileName(1, 0) + ".partial-a1B2c3"), "torn");
        const ProgramEnd end = developUntilSignal(dir.path(), signal, 2);
        const std::string context = "signal " + std::to_string(signal);
        ASSERT_EQ(end.signal, signal) << context << "\n" << end.describe();
        const std::string last = lastLine(end);
        ASSERT_EQ(last.rfind("Stopped after ", 0), 0u) << context << "\n" << end.describe();
        const int developed = std::stoi(last.substr(14));
        EXPECT_GE(developed, 1) << context;
        EXPECT_LT(developed, 12) << context;
        // Exactly the frame sets it counted, each whole, and nothing half-written.
        EXPECT_EQ(writtenImages(dir.path()).size(), static_cast<size_t>(developed) * 6u) << context;
        expectOnlyWholeImages(dir.path(), context);
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << context;
    }
}
