// rig_capture owns its directory for the whole run: a second capture there
// stops before writing anything, and the leftovers of a killed capture are
// cleared without following anything planted under their names.
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"

namespace {

// Runs the capture program as a child process and judges it by its exit status, its lines on
// stderr and the files it leaves behind. The tests with a live capture start it in the background,
// wait until it reports frame set 2, send a stop signal and then collect its end; a run that
// should be refused is simply run to its end. The victim file and the second capture's trace lie
// under files.path(), away from work.path() where the capture writes, so listings of the working
// directory show only what was planted or captured there.
class CaptureDirectoryTest : public ProgramTest {};

// Two different refusals are checked in turn: one while the first capture still runs, and one
// after it has ended, when only its files stand in the way. Each has its own message.
TEST_F(CaptureDirectoryTest, ASecondCaptureInTheSameDirectoryStopsBeforeWritingAnything)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::string first = rigFile("mono", kMonoRigTwoSensors);
    // The two rigs differ so that a device_info written by the wrong capture would show up in the
    // comparison with kMonoRigTwoSensors.
    const std::string second = rigFile("colour", kColourRigOneSensor);
    RunningProgram running(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", first}}));
    // Without this wait the two programs would race for the directory, and the second might be the
    // one that gets it.
    ASSERT_TRUE(running.waitForErr("Captured frame: 2\n")) << running.err();

    Launch other = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", second}});
    // A trace file of its own, so that its absence afterwards speaks for the second program alone
    // and not for the first, which is still running.
    other.env["MORVEX_SIM_TRACE"] = (files.path() / "second-trace").string();
    const ProgramEnd refused = runProgram(other);

    EXPECT_TRUE(refused.exited(1)) << refused.describe();
    // The whole of stderr is compared, so one extra line before or after the message fails as
    // well.
    EXPECT_EQ(linesOf(refused.err), std::vector<std::string>{"A capture is already running in this directory"});
    EXPECT_FALSE(std::filesystem::exists(files.path() / "second-trace")) << "the library is not even initialised";

    running.sendSignal(SIGINT);
    const ProgramEnd end = running.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    // Only the first rig's recording is there.
    EXPECT_EQ(readFile(work.path() / "device_info"), kMonoRigTwoSensors);
    const auto frames = rawFramesIn(work.path());
    // The closing line's count must match the frame sets on disk; a file added or removed by the
    // refused program would upset this or the sensor sets below.
    EXPECT_EQ(frames.size(), static_cast<size_t>(capturedFrameSets(end.err)));
    for (const auto& [frame, sensors] : frames)
        EXPECT_EQ(sensors, (std::set<int>{0, 1})) << "frame set " << frame;

    // Once the first has ended, the directory holds its recording: a later
    // capture there is refused too, and the recording stays as it was.
    const std::string timestamps = readFile(work.path() / "timestamps.csv");
    const ProgramEnd later = runProgram(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", second}}));
    EXPECT_TRUE(later.exited(1)) << later.describe();
    // Which of its files is named first depends on the directory's order.
    const std::vector<std::string> lines = linesOf(later.err);
    // Has to be an ASSERT, since lines[0] is read right after it.
    ASSERT_EQ(lines.size(), 1u) << later.err;
    EXPECT_EQ(lines[0].rfind("This directory already holds a recording (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("): capture into an empty directory"), std::string::npos) << lines[0];
    EXPECT_EQ(readFile(work.path() / "device_info"), kMonoRigTwoSensors);
    EXPECT_EQ(readFile(work.path() / "timestamps.csv"), timestamps);
    EXPECT_EQ(rawFramesIn(work.path()), frames);
}

// Each case plants a single entry in an otherwise empty directory, so one file of any listed kind
// must be enough for a refusal. No capture gets going here, hence no check for a real kernel.
TEST_F(CaptureDirectoryTest, AnyFileOfARecordingRefusesTheDirectoryBeforeTheDeviceIsOpened)
{
    const std::filesystem::path victim = files.path() / "victim";
    struct Case {
        std::string name;
        // An unscoped enum, so that std::to_string can print it in the failure text: kind 0 is
        // File, kind 3 is Fifo.
        enum { File, LinkOutside, LinkToNull, Fifo } kind;
    };
    const Case cases[] = {
        {"device_info", Case::File},
        {"timestamps.csv", Case::File},
        {rawFrameFileName(1, 0), Case::File},
        {rawFrameFileName(1000000, 3), Case::File},
        {developedImageFileName(7, 0), Case::File},
        {stitchedImageFileName(7), Case::File},
        {"device_info", Case::LinkOutside},
        {"timestamps.csv", Case::LinkOutside},
        {rawFrameFileName(1, 1), Case::LinkOutside},
        {"timestamps.csv", Case::LinkToNull},
        {"device_info", Case::Fifo},
        {"timestamps.csv", Case::Fifo},
        {rawFrameFileName(1, 0), Case::Fifo},
    };
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        // A trace left by an earlier case would fail the check that the library was not
        // initialised.
        std::filesystem::remove(tracePath());
        writeFile(victim, "not yours");
        const std::filesystem::path planted = work.path() / c.name;
        switch (c.kind) {
        case Case::File:
            writeFile(planted, "an earlier recording's");
            break;
        case Case::LinkOutside:
            std::filesystem::create_symlink(victim, planted);
            break;
        case Case::LinkToNull:
            std::filesystem::create_symlink("/dev/null", planted);
            break;
        case Case::Fifo:
            // Nobody holds the other end of this FIFO, so a plain blocking open of it for reading
            // or writing would hang. The refusal has to come without such an open.
            ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
            break;
        }
        Launch run = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}});
        run.timeout = std::chrono::seconds(60); // a program blocked on a FIFO is killed, not waited for
        const ProgramEnd end = runProgram(run);
        const std::string context = c.name + " (kind " + std::to_string(c.kind) + ")";
        EXPECT_TRUE(end.exited(1)) << context << "\n" << end.describe();
        EXPECT_EQ(linesOf(end.err), std::vector<std::string>{"This directory already holds a recording (" + c.name +
                                                             "): capture into an empty directory"})
            << context;
        EXPECT_FALSE(std::filesystem::exists(tracePath())) << context << ": the library is not even initialised";
        EXPECT_EQ(readFile(victim), "not yours") << context;
        std::vector<std::string> left;
        // Lists every entry, so a lock or temporary file left behind by the refused program fails
        // the comparison too.
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.name}) << context << ": the old recording untouched";
        // Only a regular file is read back: reading the FIFO would block, and the link's target is
        // already checked through victim.
        if (c.kind == Case::File) {
            EXPECT_EQ(readFile(planted), "an earlier recording's") << context;
        }
    }
}

// Each signal gets a fresh run in an emptied directory, so the counts belong to that run alone.
TEST_F(CaptureDirectoryTest, EveryStopSignalEndsTheCaptureWithItsClosingLine)
{
    SKIP_UNLESS_REAL_KERNEL();
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signal : signals) {
        emptyWorkingDirectory();
        RunningProgram program(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}}));
        ASSERT_TRUE(program.waitForErr("Captured frame: 2\n")) << program.err();
        program.sendSignal(signal);
        const ProgramEnd end = program.wait();
        EXPECT_TRUE(end.exited(0)) << "signal " << signal << "\n" << end.describe();
        const int captured = capturedFrameSets(end.err);
        EXPECT_GE(captured, 2) << "signal " << signal;
        EXPECT_EQ(rawFramesIn(work.path()).size(), static_cast<size_t>(captured)) << "signal " << signal;
        // Temporary names count as other files here, so an unfinished frame file left by the stop
        // would fail this.
        EXPECT_EQ(otherFilesIn(work.path()), std::vector<std::string>{}) << "signal " << signal;
    }
}

// Plants leftovers in both temporary name styles, lets a capture run to its normal end, then
// checks that its own kind are gone, the foreign ones remain and the links' target is unchanged.
TEST_F(CaptureDirectoryTest, LeftoversOfAKilledCaptureAreRemovedAndPlantedLinksNotFollowed)
{
    SKIP_UNLESS_REAL_KERNEL();
    const std::filesystem::path victim = files.path() / "victim";
    writeFile(victim, "not yours");
    // A temporary frame file of a frame set the new capture will not reach,
    // a link planted under the temporary name of its first file, and files
    // of other kinds that look alike.
    writeFile(work.path() / (rawFrameFileName(900, 0) + ".partial"), "torn");
    // Writing through this link would replace the text in victim, which is compared at the end.
    std::filesystem::create_symlink(victim, work.path() / (rawFrameFileName(1, 0) + ".partial"));
    // The same in today's short temporary names, device_info's included.
    writeFile(work.path() / (rawFrameFileName(901, 1) + ".partial-a1B2c3"), "torn");
    writeFile(work.path() / "device_info.partial-Zz9Yy8", "torn");
    std::filesystem::create_symlink(victim, work.path() / (rawFrameFileName(1, 1) + ".partial-000000"));
    // Near misses in both styles: a developed image's temporary name, which belongs to a recording
    // but not to the capture, and a name that is no recording file at all. A clean-up matching
    // only on the suffix would delete them.
    const std::vector<std::string> foreign = {developedImageFileName(900, 0) + ".partial", "notes.partial",
                                              developedImageFileName(900, 0) + ".partial-a1B2c3",
                                              "notes.partial-a1B2c3"};
    for (const std::string& name : foreign)
        writeFile(work.path() / name, "someone else's");

    RunningProgram program(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}}));
    ASSERT_TRUE(program.waitForErr("Captured frame: 2\n")) << program.err();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();

    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(readFile(victim), "not yours");
    std::vector<std::string> others = otherFilesIn(work.path());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(others.begin(), others.end());
    std::vector<std::string> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(others, expected) << "only the capture's own kind of leftovers go";
    // Frame set 1 is the one whose temporary names were taken by links, for sensor 0 in one style
    // and sensor 1 in the other; both images must still have arrived.
    EXPECT_EQ(rawFramesIn(work.path())[1], (std::set<int>{0, 1}));
}

} // namespace
