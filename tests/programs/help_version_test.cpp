// --help, -h and --version of every program: answered on standard output
// with status 0, nothing on standard error, no library call (the stand-in's
// call trace stays unwritten) and no file in the working directory.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_fixture.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    bool loadsLibrary; // linked against libmorvex.so, so --version names it
};

const Program kPrograms[] = {
    {"sensor_dump", RIG_SENSOR_DUMP, true},       {"frame_dump", RIG_FRAME_DUMP, true},
    {"rig_capture", RIG_CAPTURE, true},           {"rig_develop", RIG_DEVELOP, true},
    {"lens_report", RIG_LENS_REPORT, true},       {"panorama_compose", RIG_PANORAMA_COMPOSE, true},
    {"panorama_video", RIG_PANORAMA_VIDEO, false}, {"rig_info", RIG_INFO, false},
};

// Test names show the program, not the bytes of the entry.
void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

std::vector<std::string> filesIn(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class HelpAndVersion : public ProgramTest, public testing::WithParamInterface<Program> {
protected:
    // Runs the program and checks what every answer shares: status 0, some
    // standard output, an empty standard error, no library call, no file.
    ProgramEnd answer(const std::vector<std::string>& args, std::map<std::string, std::string> env = {})
    {
        const ProgramEnd end = runProgram(launch(GetParam().path, args, std::move(env)));
        EXPECT_TRUE(end.exited(0)) << end.describe();
        EXPECT_FALSE(end.out.empty()) << end.describe();
        EXPECT_EQ(end.err, "") << end.describe();
        EXPECT_FALSE(std::filesystem::exists(tracePath())) << "library calls made:\n" << readFile(tracePath());
        EXPECT_TRUE(filesIn(work.path()).empty()) << "files left in the working directory";
        return end;
    }
};

TEST_P(HelpAndVersion, HelpAndItsShortFormPrintTheSameHelp)
{
    const std::string name = GetParam().name;
    const ProgramEnd help = answer({"--help"});
    EXPECT_EQ(help.out.rfind("Usage: " + name, 0), 0u) << help.out;
    for (const char* section : {"\nArguments:\n", "\nOptions:\n", "\nFiles:\n", "\nExit status:\n",
                                "\nEnvironment:\n", "\nExamples:\n"})
        EXPECT_TRUE(contains(help.out, section)) << "no " << section << " in\n" << help.out;
    EXPECT_TRUE(contains(help.out, "  0  ")) << "exit status 0 not explained:\n" << help.out;
    if (GetParam().loadsLibrary) {
        EXPECT_TRUE(contains(help.out, "stand-in.md")) << help.out;
    }
    EXPECT_TRUE(contains(help.out, "  $ ")) << "no example:\n" << help.out;
    EXPECT_TRUE(contains(help.out.substr(help.out.find("\nExamples:\n")), name)) << help.out;

    const ProgramEnd shortForm = answer({"-h"});
    EXPECT_EQ(shortForm.out, help.out);
}

TEST_P(HelpAndVersion, VersionNamesProgramProjectVersionAndLibrary)
{
    const ProgramEnd version = answer({"--version"});
    const std::vector<std::string> lines = linesOf(version.out);
    ASSERT_EQ(lines.size(), 2u) << version.out;
    EXPECT_EQ(lines[0], std::string(GetParam().name) + " (rig tools) " RIG_TOOLS_VERSION);
    if (GetParam().loadsLibrary) {
        EXPECT_TRUE(contains(lines[1], std::string("libmorvex: ") + RIG_STAND_IN)) << lines[1];
    } else {
        // A program that makes no library call may still load the library
        // when common code it links refers to it (the sanitizer's Debug
        // build keeps more of that code): the line then names the stand-in.
        EXPECT_TRUE(lines[1] == "libmorvex: not loaded" ||
                    contains(lines[1], std::string("libmorvex: ") + RIG_STAND_IN))
            << lines[1];
    }
}

// An argument after --help changes nothing: the help is printed and
// nothing else happens (a device program does not take it for device 0).
TEST_P(HelpAndVersion, ArgumentsAfterHelpAreIgnored)
{
    const ProgramEnd alone = answer({"--help"});
    const ProgramEnd followed = answer({"--help", "1", "extra"});
    EXPECT_EQ(followed.out, alone.out);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, HelpAndVersion, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

using HelpAndVersionControls = ProgramTest;

// The checks above can fail: a normal run of a device program writes the
// call trace they expect to stay unwritten.
TEST_F(HelpAndVersionControls, AnOrdinaryRunWritesTheTraceTheAnswersLeaveUnwritten)
{
    const ProgramEnd end = runProgram(launch(RIG_LENS_REPORT, {}));
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_GT(countOf(traceOperations(), "kyvraInitialize"), 0);
}

// --version names the libmorvex that LD_LIBRARY_PATH put in the stand-in's
// place, the one the program would really use.
TEST_F(HelpAndVersionControls, VersionNamesTheLibraryLdLibraryPathChose)
{
    const std::string otherDirectory = std::filesystem::path(OTHER_LIBRARY).parent_path().string();
    const ProgramEnd end =
        runProgram(launch(RIG_LENS_REPORT, {"--version"}, {{"LD_LIBRARY_PATH", otherDirectory}}));
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::vector<std::string> lines = linesOf(end.out);
    ASSERT_EQ(lines.size(), 2u) << end.out;
    EXPECT_TRUE(contains(lines[1], std::string("libmorvex: ") + OTHER_LIBRARY)) << lines[1];
    EXPECT_FALSE(std::filesystem::exists(tracePath()));
}

} // namespace
