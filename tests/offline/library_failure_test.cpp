// A failed module call, against a library that is not the stand-in: the
// program asks the library for the failure's text exactly once, into a
// zeroed buffer of its form's size, and ends with the one line of its form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose_inputs.h"
#include "develop_expectations.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// The status and text of the misbehaving library's failed call.
const std::string kFailedCallStatus = "21";
const std::string kFailedCallText = "fake failure";

// Its kyvraGetErrorString calls, one line each.
std::vector<std::string> errorTextRequests(const fs::path& log)
{
    std::vector<std::string> lines;
    if (!fs::exists(log))
        return lines;
    const std::string text = readFile(log);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

Launch failingCall(const std::string& call, const fs::path& log)
{
    Launch options;
    options.env["LD_LIBRARY_PATH"] = MISBEHAVING_LIBRARY_DIR;
    options.env["OFFLINE_FAIL_CALL"] = call;
    options.env["OFFLINE_ERROR_TEXT_LOG"] = log.string();
    return options;
}

std::string lastLine(const ProgramEnd& result)
{
    const std::vector<std::string> lines = result.errLines();
    return lines.empty() ? std::string() : lines.back();
}

} // namespace

TEST(LibraryFailure, EveryFailedModuleCallOfTheDevelopmentAsksForItsTextOnceThenAborts)
{
    // The default rig is a colour rig of five sensors: the image filter gets
    // eight values and the blender four; each sensor is debayered, then
    // filtered; every filtering and the stitching look their table up anew.
    const char* const calls[] = {
        "kyvraInitialize",
        "kyvraConstructModule@1",   // the debayer filter
        "kyvraConstructModule@2",   // the image filter
        "kyvraConstructModule@3",   // the blender
        "kyvraGetInterface@1",      // the image filter's parameters
        "kyvraGetInterface@2",      // the blender's blend table
        "kyvraGetInterface@3",      // the blender's parameters
        "kyvraGetInterface@4",      // the debayer filter's table, sensor 0
        "kyvraGetInterface@14",     // the blend table at the stitching
        "setValuei@1",              // the image filter's colour
        "setValuei@8",              // its last colour balance value
        "setValuei@9",              // the blender's radius
        "setValuei@12",             // its crop
        "configure",
        "filterImage@1",            // debayering sensor 0
        "filterImage@2",            // filtering sensor 0
        "filterImage@10",           // filtering sensor 4
        "compute",
    };
    for (const char* call : calls) {
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 1);

        const ProgramEnd result = runDevelop(dir.path(), failingCall(call, dir / "error-texts"));

        EXPECT_TRUE(result.aborted()) << call << ": " << result.describe();
        EXPECT_EQ(lastLine(result), "Kyvra API Error: " + kFailedCallText + " (" + kFailedCallStatus + ")")
            << call << ": " << result.describe();
        EXPECT_EQ(errorTextRequests(dir / "error-texts"),
                  std::vector<std::string>{"status=" + kFailedCallStatus + " size=1024 zeroed=1"})
            << call;
        EXPECT_FALSE(stitchedExists(dir.path(), 1)) << call;
    }

    // The same library with no call failing develops the recording and asks
    // for no text: the lines above come from the failed calls.
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 1);
    const ProgramEnd result = runDevelop(dir.path(), failingCall("none", dir / "error-texts"));
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
    EXPECT_TRUE(errorTextRequests(dir / "error-texts").empty());
}

TEST(LibraryFailure, EveryFailedCallOfTheStitcherAsksForItsTextOnceThenAborts)
{
    const char* const calls[] = {
        "kyvraInitialize",     "kyvraConstructModule", "kyvraGetInterface@1", "kyvraGetInterface@2",
        "setValuei@1",         "setValuei@4",          "configure",           "compute",
        "kyvraFreeImage",
    };
    for (const char* call : calls) {
        TempDir dir;
        std::vector<std::string> args = writeComposeInputs(dir.path());
        args.push_back("panorama.png");

        const ProgramEnd result =
            runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir.path(), failingCall(call, dir / "error-texts"));

        EXPECT_TRUE(result.aborted()) << call << ": " << result.describe();
        EXPECT_EQ(result.errLines(),
                  std::vector<std::string>{"Fatal error: " + kFailedCallText + " (" + kFailedCallStatus + ")"})
            << call << ": " << result.describe();
        EXPECT_EQ(errorTextRequests(dir / "error-texts"),
                  std::vector<std::string>{"status=" + kFailedCallStatus + " size=256 zeroed=1"})
            << call;
    }

    TempDir dir;
    std::vector<std::string> args = writeComposeInputs(dir.path());
    args.push_back("panorama.png");
    const ProgramEnd result =
        runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir.path(), failingCall("none", dir / "error-texts"));
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_TRUE(fs::exists(dir / "panorama.png"));
    EXPECT_TRUE(errorTextRequests(dir / "error-texts").empty());
}

TEST(LibraryFailure, ACallOfTheStitcherThatDeliversNothingEndsWithItsOwnLine)
{
    struct Case {
        std::string misbehaviour;
        std::string line;
    };
    const Case cases[] = {
        {"null-module", "Fatal error: kyvraConstructModule delivered nothing"},
        {"null-table", "Fatal error: kyvraGetInterface delivered nothing"},
        {"null-compute-out", "Fatal error: compute delivered nothing"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = writeComposeInputs(dir.path());
        args.push_back("panorama.png");
        Launch options = failingCall("none", dir / "error-texts");
        options.env["OFFLINE_MISBEHAVIOUR"] = c.misbehaviour;

        const ProgramEnd result = runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir.path(), options);

        EXPECT_TRUE(result.aborted()) << c.misbehaviour << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line}) << c.misbehaviour;
        EXPECT_TRUE(errorTextRequests(dir / "error-texts").empty()) << "no status, no text: " << c.misbehaviour;
        EXPECT_FALSE(fs::exists(dir / "panorama.png")) << c.misbehaviour;
    }
}
