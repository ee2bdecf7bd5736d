// panorama_compose: usage, unreadable inputs, unwritable output, and what
// reaches the blender.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "call_trace.h"
#include "compose_inputs.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Must match the program's message word for word, including the bare program name that compose()
// passes as argv[0].
const std::string kUsage = "Usage: panorama_compose <image1> <image2> <image3> <image4> <image5> <out_image>";

// Gives back file names relative to dir, which works because the program is run in that directory.
std::vector<std::string> writeInputs(const fs::path& dir)
{
    return writeComposeInputs(dir);
}

// The program sees its bare name as argv[0], as when started from PATH.
ProgramEnd compose(const fs::path& dir, const std::vector<std::string>& args, const fs::path& trace)
{
    Launch options;
    // A trace file shows which library calls were made, and its absence or emptiness shows that
    // none were recorded.
    options.env["MORVEX_SIM_TRACE"] = trace.string();
    options.argv0 = "panorama_compose";
    return runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir, options);
}

} // namespace

TEST(PanoramaCompose, WrongArgumentCountsPrintTheUsageLineAndExitWith1)
{
    // The usage line names argv[0]; a launcher (the i386 emulator) starts
    // the program under its full path and cannot set argv[0] apart from it.
    if (std::getenv("RIG_TEST_LAUNCHER") != nullptr)
        GTEST_SKIP() << "argv[0] cannot be chosen under RIG_TEST_LAUNCHER";
    TempDir dir;
    // No arguments at all, one too few and one too many; exactly six are accepted.
    const std::vector<std::vector<std::string>> argumentLists = {
        {},
        {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"},
        {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "out.png", "extra"},
    };
    for (const auto& args : argumentLists) {
        const ProgramEnd result = compose(dir.path(), args, dir / "trace");
        EXPECT_TRUE(result.exited(1)) << args.size() << " arguments: " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{kUsage}) << args.size() << " arguments";
        // The trace path is the same for each argument list, so a file left by one run would also
        // fail the later ones.
        EXPECT_FALSE(fs::exists(dir / "trace")) << "the library must not be initialised";
    }
}

TEST(PanoramaCompose, AnUnreadableInputExitsWith2BeforeTheLibraryIsTouched)
{
    TempDir dir;
    // All five inputs start out readable, so the single replaced one is the only possible cause of
    // the failure.
    std::vector<std::string> inputs = writeInputs(dir.path());
    writeFile(dir / "garbage.bmp", "not an image at all");
    struct Case {
        int position;
        std::string replacement;
    };
    // The bad file takes the third, first and last position in turn, so a check that looks at only
    // some of the inputs is caught. Between them the cases cover an absent file, one that exists
    // but does not decode, and a path through an absent directory.
    for (const Case& c : {Case{2, "missing.bmp"}, Case{0, "garbage.bmp"}, Case{4, "no-such-dir/x.bmp"}}) {
        std::vector<std::string> args = inputs;
        args[static_cast<size_t>(c.position)] = c.replacement;
        args.push_back("out.png");
        const ProgramEnd result = compose(dir.path(), args, dir / "trace");
        EXPECT_TRUE(result.exited(2)) << c.replacement << ": " << result.describe();
        // Comparing the whole list demands exactly one line, carrying the name as it was given on
        // the command line.
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to read image " + c.replacement});
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        // An empty trace file is accepted as well as none, since only recorded calls would show
        // that the library was used.
        EXPECT_TRUE(!fs::exists(dir / "trace") || readFile(dir / "trace").empty())
            << "the library must not be initialised";
    }
}

TEST(PanoramaCompose, AnUnwritableOutputExitsWith3)
{
    TempDir dir;
    std::vector<std::string> args = writeInputs(dir.path());
    fs::create_directory(dir / "taken.png"); // a directory where the file should go
    // Three ways for a write to fail: the directory is absent, the target is itself a directory,
    // or the extension names no image format. All must end in the same exit status and message.
    for (const std::string output : {"no-such-dir/out.png", "taken.png", "out.unknown-extension"}) {
        std::vector<std::string> withOutput = args;
        withOutput.push_back(output);
        const ProgramEnd result = compose(dir.path(), withOutput, dir / "trace");
        EXPECT_TRUE(result.exited(3)) << output << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{"Failed to write image " + output});
    }
}

TEST(PanoramaCompose, ASuccessfulRunWritesOneFileAndHandsTheBuiltInCalibrationToTheBlender)
{
    TempDir dir;
    std::vector<std::string> args = writeInputs(dir.path());
    args.push_back("panorama.png");
    const fs::path trace = dir / "trace";

    const ProgramEnd result = compose(dir.path(), args, trace);

    ASSERT_TRUE(result.exited(0)) << result.describe();
    // Success is silent on both streams, so even a stray warning fails the test.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    const cv::Mat panorama = cv::imread((dir / "panorama.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(panorama.empty());

    const std::vector<TracedCall> calls = readTrace(trace);
    const std::vector<TracedCall> setValues = callsOf(calls, "setValuei");
    // The count is asserted before the loop, which indexes the first four calls. Position matters
    // too: id 71 must be set first and 74 last.
    ASSERT_EQ(setValues.size(), 4u);
    const std::pair<const char*, const char*> expectedValues[] = {
        {"71", "5000000"}, {"72", "0"}, {"73", "1000"}, {"74", "1"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(setValues[i].arg("id"), expectedValues[i].first);
        EXPECT_EQ(setValues[i].arg("value"), expectedValues[i].second);
    }
    const std::vector<TracedCall> configures = callsOf(calls, "configure");
    // Exactly one configure call, checked first because the next lines read element 0. The widths
    // and heights are comma-joined lists with one entry per input.
    ASSERT_EQ(configures.size(), 1u);
    EXPECT_EQ(configures[0].arg("n"), "5");
    EXPECT_EQ(configures[0].arg("widths"), "752,752,752,752,752");
    EXPECT_EQ(configures[0].arg("heights"), "480,480,480,480,480");
    const std::vector<TracedCall> computes = callsOf(calls, "compute");
    ASSERT_EQ(computes.size(), 1u);
    // Every input arrives as a three-channel record (format 2) of its file's size.
    for (const std::string& image : splitList(computes[0].arg("images")))
        EXPECT_EQ(image.substr(image.find(':')), ":752x480f2") << image;
    // The loop above passes trivially on an empty list, so this count is what proves that all five
    // images arrived.
    EXPECT_EQ(splitList(computes[0].arg("images")).size(), 5u);
    // One image and one module are released in a successful run, and the program ends without
    // calling kyvraShutdown.
    EXPECT_EQ(callsOf(calls, "kyvraFreeImage").size(), 1u);
    EXPECT_EQ(callsOf(calls, "kyvraReleaseModule").size(), 1u);
    EXPECT_TRUE(callsOf(calls, "kyvraShutdown").empty());
}

TEST(PanoramaCompose, GreyInputsAreReadAsThreeChannels)
{
    TempDir dir;
    std::vector<std::string> args;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "grey" + std::to_string(i) + ".bmp";
        // rawTestImage gives a single-channel picture, written here without the grey to colour
        // conversion that writeComposeInputs applies. The files on disk are therefore really grey.
        ASSERT_TRUE(cv::imwrite((dir / name).string(), rawTestImage(752, 480, 2, i)));
        args.push_back(name);
    }
    args.push_back("panorama.bmp");
    const ProgramEnd result = compose(dir.path(), args, dir / "trace");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    const std::vector<TracedCall> computes = callsOf(readTrace(dir / "trace"), "compute");
    ASSERT_EQ(computes.size(), 1u);
    // The same size and format as for colour inputs, so the expansion to three channels must
    // happen when the program reads the files.
    for (const std::string& image : splitList(computes[0].arg("images")))
        EXPECT_EQ(image.substr(image.find(':')), ":752x480f2") << image;
}

TEST(PanoramaCompose, AFailedLibraryCallPrintsTheFatalErrorLineAndAborts)
{
    TempDir dir;
    std::vector<std::string> args = writeInputs(dir.path());
    args.push_back("panorama.png");
    // Each rule makes one library call fail, from constructing the module to freeing the image.
    // The number after the equals sign is the status the call returns.
    for (const std::string rule : {"kyvraConstructModule=1", "kyvraGetInterface#3=13", "setValuei#73=14",
                                   "configure=17", "compute=16", "kyvraFreeImage=1"}) {
        // Launches the program directly because compose() has no parameter for a failure rule. The
        // same inputs serve every rule.
        Launch options;
        options.env["MORVEX_SIM_FAIL"] = rule;
        const ProgramEnd result = runProgram(PANORAMA_COMPOSE_PROGRAM, args, dir.path(), options);
        // Taken from the rule itself, so the expected text follows it: "configure=17" requires "
        // (17)" in the message.
        const int status = std::stoi(rule.substr(rule.find('=') + 1));
        EXPECT_TRUE(result.aborted()) << rule << ": " << result.describe();
        ASSERT_EQ(result.errLines().size(), 1u) << rule << ": " << result.describe();
        const std::string line = result.errLines()[0];
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(line.rfind("Fatal error: ", 0), 0u) << line;
        EXPECT_NE(line.find(" (" + std::to_string(status) + ")"), std::string::npos) << line;
    }
}
