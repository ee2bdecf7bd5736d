// The command line of every program. --help, -h and --version, wherever
// they stand: answered on standard output with status 0, nothing on
// standard error, no library call (the stand-in's call trace stays
// unwritten) and no file in the working directory. An option a program does
// not have, or an argument more than it takes: one line and the usage
// error's status that its help gives, with nothing opened or written.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/printable_text.h"
#include "program_fixture.h"
#include "test_recording.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    bool loadsLibrary; // linked against libmorvex.so, so --version names it
    int usageStatus;   // the exit status of a usage error, as its help gives it
    // Works on the recording in its working directory (else on a rig: its
    // working directory is left empty, where rig_capture would record).
    bool readsRecording;
    // One argument more than it takes, the last; none when it takes any number.
    std::vector<std::string> tooMany;
    // Of the single-dash arguments the table refuses, those that are the
    // program's own options.
    std::vector<std::string> ownShortOptions = {};
};

const Program kPrograms[] = {
    {"sensor_dump", RIG_SENSOR_DUMP, true, 2, false, {"0", "1"}},
    {"frame_dump", RIG_FRAME_DUMP, true, 2, false, {"0", "1"}},
    {"rig_capture", RIG_CAPTURE, true, 1, false, {"0", "1"}},
    {"rig_develop", RIG_DEVELOP, true, 2, true, {"extra"}, {"-q"}},
    {"lens_report", RIG_LENS_REPORT, true, 2, false, {"1", "0"}},
    {"panorama_compose", RIG_PANORAMA_COMPOSE, true, 1, true, {}}, // a wrong count gets its usage line
    {"panorama_video", RIG_PANORAMA_VIDEO, false, 2, true, {"a.mp4", "b.mp4"}},
    {"rig_info", RIG_INFO, false, 2, true, {}},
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

// Wherever they stand before "--", in full or abbreviated, --help and
// --version are answered before anything else is judged: an option the
// program does not have, or an argument it does not take, changes nothing.
TEST_P(HelpAndVersion, AnsweredWhereverTheyStand)
{
    const ProgramEnd help = answer({"--help"});
    const ProgramEnd version = answer({"--version"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"0", "--help"}, {"--bogus", "--help"}, {"extra", "-h"}, {"-q", "x", "--he"}, {"a", "b", "--help", "c"}}) {
        const ProgramEnd end = answer(args);
        EXPECT_EQ(end.out, help.out) << printable(args.back());
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"1", "--version"}, {"-x", "--vers"}, {"--version", "--help"}}) {
        const ProgramEnd end = answer(args);
        EXPECT_EQ(end.out, version.out) << printable(args.front());
    }
}

// The help's exit statuses name the usage error's status.
TEST_P(HelpAndVersion, HelpNamesTheUsageErrorsStatus)
{
    const std::string help = answer({"--help"}).out;
    const size_t section = help.find("\nExit status:\n");
    ASSERT_NE(section, std::string::npos) << help;
    const std::string status = "\n  " + std::to_string(GetParam().usageStatus) + "  ";
    const size_t entry = help.find(status, section);
    ASSERT_NE(entry, std::string::npos) << "no status " << GetParam().usageStatus << " in\n" << help;
    // The entry runs up to the next status or the end of the section.
    size_t end = help.find("\n\n", entry);
    for (size_t line = help.find('\n', entry + 1); line < end; line = help.find('\n', line + 1)) {
        if (help.compare(line, 3, "\n  ") == 0 && line + 3 < help.size() && std::isdigit(help[line + 3])) {
            end = line;
            break;
        }
    }
    const std::string text = help.substr(entry, end - entry);
    EXPECT_TRUE(contains(text, "usage error")) << text;
}

class StrictArguments : public ProgramTest, public testing::WithParamInterface<Program> {
protected:
    void SetUp() override
    {
        if (GetParam().readsRecording)
            writeRecording(work.path(), monoRecording(1), 1);
        before = listing();
    }

    // Name and size of every file in the working directory.
    std::map<std::string, uintmax_t> listing() const
    {
        std::map<std::string, uintmax_t> files;
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        return files;
    }

    // Runs the program with a command line it must refuse: the usage
    // error's status, `line` alone on standard error, nothing on standard
    // output, no library call (so no rig or module opened) and the working
    // directory as it was.
    void expectRefused(const std::vector<std::string>& args, const std::string& line)
    {
        const ProgramEnd end = runProgram(launch(GetParam().path, args, {{"MORVEX_SIM_FPS", "10"}}));
        const std::string context = printable(args.back());
        EXPECT_TRUE(end.exited(GetParam().usageStatus)) << context << ": " << end.describe();
        EXPECT_EQ(end.err, line + "\n") << context;
        EXPECT_EQ(end.out, "") << context;
        EXPECT_FALSE(std::filesystem::exists(tracePath())) << context << ": library calls made:\n"
                                                           << readFile(tracePath());
        EXPECT_EQ(listing(), before) << context << ": the working directory changed";
    }

    std::string usageLine(const std::string& problem) const
    {
        return problem + " (" + GetParam().name + " --help tells the usage)";
    }

    std::map<std::string, uintmax_t> before;
};

TEST_P(StrictArguments, AnOptionItDoesNotHaveIsRefusedWithOneLine)
{
    for (const char* option : {"-q", "-x", "-v", "--bogus"}) {
        const std::vector<std::string>& own = GetParam().ownShortOptions;
        if (std::find(own.begin(), own.end(), option) != own.end())
            continue;
        expectRefused({option}, usageLine(std::string("Unknown option ") + option));
        // Wherever it stands among the arguments.
        expectRefused({"0", option}, usageLine(std::string("Unknown option ") + option));
    }
    expectRefused({"--version=1"}, usageLine("--version takes no value"));
    expectRefused({"--\x1b[2Jx"}, usageLine("Unknown option --\\e[2Jx"));
}

TEST_P(StrictArguments, AnArgumentMoreThanItTakesIsRefusedWithOneLine)
{
    const std::vector<std::string>& args = GetParam().tooMany;
    if (args.empty())
        GTEST_SKIP() << GetParam().name << " takes any number of arguments";
    expectRefused(args, usageLine("Extra argument \"" + args.back() + "\""));
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, StrictArguments, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

using DoubleDash = ProgramTest;

// "--" ends the options: what follows is taken as it is, --help included.
TEST_F(DoubleDash, EndsTheOptions)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string err; // the start of standard error
    };
    const Case cases[] = {
        {RIG_DEVELOP, {"--", "--help"}, 2, "Extra argument \"--help\" (rig_develop --help tells the usage)"},
        {RIG_PANORAMA_COMPOSE, {"--", "-a.bmp", "b", "c", "d", "e", "out.png"}, 2, "Failed to read image -a.bmp"},
        {RIG_PANORAMA_COMPOSE, {"-a.bmp", "b", "c", "d", "e", "out.png"}, 1,
         "Unknown option -a.bmp (panorama_compose --help tells the usage)"},
        {RIG_INFO, {"--", "-x"}, 1, "Cannot read -x"},
    };
    for (const Case& c : cases) {
        const ProgramEnd end = runProgram(launch(c.program, c.args));
        EXPECT_TRUE(end.exited(c.status)) << c.args[1] << ": " << end.describe();
        EXPECT_EQ(end.err.rfind(c.err, 0), 0u) << c.args[1] << ": " << printable(end.err);
    }
}

// A negative number where a device index stands is a device index, refused
// as out of range, also after an option.
TEST_F(DoubleDash, ANegativeDeviceIndexStaysOneAfterAnOption)
{
    const ProgramEnd end = runProgram(launch(RIG_CAPTURE, {"--preview=127.0.0.1:0", "-1"}));
    EXPECT_TRUE(end.exited(1)) << end.describe();
    EXPECT_TRUE(contains(end.err, "device index -1 out of range\n")) << end.describe();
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
