// rig_capture owns its directory for the whole run: a second capture there
// stops before writing anything, and the leftovers of a killed capture are
// cleared without following anything planted under their names.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording_layout.h"

namespace {

class CaptureDirectoryTest : public ProgramTest {};

TEST_F(CaptureDirectoryTest, ASecondCaptureInTheSameDirectoryStopsBeforeWritingAnything)
{
    const std::string first = rigFile("mono", kMonoRigTwoSensors);
    const std::string second = rigFile("colour", kColourRigOneSensor);
    RunningProgram running(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", first}}));
    ASSERT_TRUE(running.waitForErr("Captured frame: 2\n")) << running.err();

    Launch other = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", second}});
    other.env["MORVEX_SIM_TRACE"] = (files.path() / "second-trace").string();
    const ProgramEnd refused = runProgram(other);

    EXPECT_TRUE(refused.exited(1)) << refused.describe();
    EXPECT_EQ(linesOf(refused.err), std::vector<std::string>{"A capture is already running in this directory"});
    EXPECT_FALSE(std::filesystem::exists(files.path() / "second-trace")) << "the library is not even initialised";

    running.sendSignal(SIGINT);
    const ProgramEnd end = running.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    // Only the first rig's recording is there.
    EXPECT_EQ(readFile(work.path() / "device_info"), kMonoRigTwoSensors);
    const auto frames = rawFramesIn(work.path());
    EXPECT_EQ(frames.size(), static_cast<size_t>(capturedFrameSets(end.err)));
    for (const auto& [frame, sensors] : frames)
        EXPECT_EQ(sensors, (std::set<int>{0, 1})) << "frame set " << frame;

    // Once the first has ended, the directory is free again.
    RunningProgram later(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", second}}));
    ASSERT_TRUE(later.waitForErr("Captured frame: 1\n")) << later.err();
    later.sendSignal(SIGINT);
    EXPECT_TRUE(later.wait().exited(0));
    EXPECT_EQ(readFile(work.path() / "device_info"), kColourRigOneSensor);
}

TEST_F(CaptureDirectoryTest, LeftoversOfAKilledCaptureAreRemovedAndPlantedLinksNotFollowed)
{
    const std::filesystem::path victim = files.path() / "victim";
    writeFile(victim, "not yours");
    // A temporary frame file of a frame set the new capture will not reach,
    // a link planted under the temporary name of its first file, and files
    // of other kinds that look alike.
    writeFile(work.path() / (rawFrameFileName(900, 0) + ".partial"), "torn");
    std::filesystem::create_symlink(victim, work.path() / (rawFrameFileName(1, 0) + ".partial"));
    const std::vector<std::string> foreign = {developedImageFileName(900, 0) + ".partial", "notes.partial"};
    for (const std::string& name : foreign)
        writeFile(work.path() / name, "someone else's");

    RunningProgram program(launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", rigFile("mono", kMonoRigTwoSensors)}}));
    ASSERT_TRUE(program.waitForErr("Captured frame: 2\n")) << program.err();
    program.sendSignal(SIGINT);
    const ProgramEnd end = program.wait();

    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(readFile(victim), "not yours");
    std::vector<std::string> others = otherFilesIn(work.path());
    std::sort(others.begin(), others.end());
    std::vector<std::string> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(others, expected) << "only the capture's own kind of leftovers go";
    EXPECT_EQ(rawFramesIn(work.path())[1], (std::set<int>{0, 1}));
}

} // namespace
