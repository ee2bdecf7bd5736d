// rig_develop on recordings it must refuse and on library calls that fail:
// one line on standard error, the stated end, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "call_trace.h"
#include "develop_expectations.h"
#include "kyvra.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Compared as the complete error output, so every character counts.
const std::string kModelMessage = "This example only works with vorlin6kq2v418 or vorlins6kq2v418";

std::string lastLine(const ProgramEnd& result)
{
    const std::vector<std::string> lines = result.errLines();
    // A silent run yields an empty string, so the comparison fails with a readable message instead
    // of calling back() on an empty vector.
    return lines.empty() ? std::string() : lines.back();
}

// Whether line is the long-form reporter's line for status: the library's
// text for it (which may go on with a detail of the failed call) and the
// status in parentheses.
bool isApiErrorLine(const std::string& line, int status)
{
    // The test asks the library for the text itself instead of repeating it, so the expectation
    // follows the library's wording. The zeroed buffer reads as an empty string if nothing is
    // written into it.
    char text[1024] = {};
    kyvraGetErrorString(status, text, sizeof text);
    const std::string opening = "Kyvra API Error: " + std::string(text);
    const std::string closing = " (" + std::to_string(status) + ")";
    // The line must start with the opening and end with the closing, with room for both so that
    // they cannot overlap. For status 14 the closing is " (14)", five characters, and anything
    // between the two parts is accepted as detail. The length test also comes first because the
    // subtraction after it would wrap around on a shorter line.
    return line.rfind(opening, 0) == 0 && line.size() >= opening.size() + closing.size() &&
           line.compare(line.size() - closing.size(), closing.size(), closing) == 0;
}

// Launch options that make the run record its library calls in the given file, for readTrace to
// read afterwards.
Launch traced(const fs::path& trace)
{
    Launch options;
    options.env["MORVEX_SIM_TRACE"] = trace.string();
    return options;
}

bool anyUnreleased(const std::vector<TracedCall>& calls)
{
    // Looks at the start of the operation only, so whatever follows the word "unreleased" does not
    // matter.
    for (const TracedCall& call : calls)
        if (call.operation.rfind("unreleased", 0) == 0)
            return true;
    return false;
}


} // namespace

TEST(DevelopRefusals, OnlyTheTwoSupportedModelsPassTheModelCheck)
{
    // Near misses in letter case, one character too many and one too few, then an unrelated name:
    // the comparison has to be exact, not a prefix match or one that ignores case.
    for (const std::string model : {"VORLIN6KQ2V418", "vorlin6kq2v418x", "vorlin6kq2v41", "other-rig"}) {
        TempDir dir;
        TestRecording recording = defaultRigRecording();
        recording.model = model;
        writeRecording(dir.path(), recording, 1);

        const ProgramEnd result = runDevelop(dir.path(), traced(dir / "trace"));

        EXPECT_TRUE(result.aborted()) << model << ": " << result.describe();
        // Comparing the whole output also shows that no "Processing frame" line came before the
        // refusal.
        EXPECT_EQ(result.errLines(), std::vector<std::string>{kModelMessage}) << model;
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << model;
        EXPECT_TRUE(callsOf(readTrace(dir / "trace"), "setValuei").empty()) << "no module is configured";
    }
    // A device_info without any token has no model either.
    TempDir dir;
    writeFile(dir / "device_info", "");
    const ProgramEnd result = runDevelop(dir.path());
    EXPECT_TRUE(result.aborted()) << result.describe();
    EXPECT_EQ(result.errLines(), std::vector<std::string>{kModelMessage});
}

TEST(DevelopRefusals, AMissingDeviceInfoAbortsAfterTheModulesAreMade)
{
    TempDir dir;
    const ProgramEnd result = runDevelop(dir.path(), traced(dir / "trace"));

    EXPECT_TRUE(result.aborted()) << result.describe();
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"failed to open device_info file"});
    const std::vector<TracedCall> constructed = callsOf(readTrace(dir / "trace"), "kyvraConstructModule");
    // ASSERT rather than EXPECT, because the next lines index three elements.
    ASSERT_EQ(constructed.size(), 3u);
    // The construction order is the reverse of the release order that the end-to-end test expects,
    // where the module made third goes first.
    EXPECT_EQ(constructed[0].arg("class"), "dbf");
    EXPECT_EQ(constructed[1].arg("class"), "imf");
    EXPECT_EQ(constructed[2].arg("class"), "cylb");
}

TEST(DevelopRefusals, ASensorCountNoRigCanHaveEndsWithStatus1AndReleasesTheModules)
{
    // Zero, a negative count, one above the range and both ends of a 32-bit int. The end-to-end
    // tests develop a recording of seven sensors, so a count other than five is not refused as
    // such.
    for (const std::string count : {"0", "-1", "11", "2147483647", "-2147483648"}) {
        TempDir dir;
        const TestRecording recording = defaultRigRecording();
        std::string text = deviceInfoText(recording);
        // From the newline, +1 is the "1", +2 the space and +3 the "5".
        const size_t countStart = text.find('\n') + 3; // "1 5 752 ..." : the second integer
        // Replaces exactly one character, which fits because the default count has a single digit;
        // "1 5 752" becomes "1 11 752" for a count of 11.
        text.replace(countStart, 1, count);
        writeFile(dir / "device_info", text);
        // With raw frames present, the count is the only thing wrong with the recording.
        writeRawFrames(dir.path(), recording, 1);

        const ProgramEnd result = runDevelop(dir.path(), traced(dir / "trace"));

        // This refusal is an ordinary exit, not an abort like that of an unsupported model, so the
        // trace must show all three modules released and the library shut down.
        EXPECT_TRUE(result.exited(1)) << count << ": " << result.describe();
        ASSERT_EQ(result.errLines().size(), 1u) << count << ": " << result.describe();
        EXPECT_NE(result.errLines()[0].find("sensor count of " + count), std::string::npos) << result.err;
        const std::vector<TracedCall> calls = readTrace(dir / "trace");
        EXPECT_EQ(callsOf(calls, "kyvraReleaseModule").size(), 3u) << count;
        EXPECT_EQ(callsOf(calls, "kyvraShutdown").size(), 1u) << count;
        EXPECT_FALSE(anyUnreleased(calls)) << count;
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << count;
    }
}

TEST(DevelopRefusals, ACutShortCalibrationIsSaidInOneLineAndStillDeveloped)
{
    TempDir dir;
    const TestRecording recording = defaultRigRecording();
    std::string text = deviceInfoText(recording);
    // Drop the last real of sensor 4's translation: that value reads as 0.
    const size_t lastSpace = text.rfind(' ');
    // Cutting at the last space removes one whole number, and the newline restores the line end.
    text = text.substr(0, lastSpace) + "\n";
    writeFile(dir / "device_info", text);
    writeRawFrames(dir.path(), recording, 1);

    const ProgramEnd result = runDevelop(dir.path());

    ASSERT_TRUE(result.exited(0)) << result.describe();
    std::vector<std::string> expected = progressLines(5, 1, 0);
    // The warning comes before any progress line; the rest of the output is that of a complete
    // recording with one frame set.
    expected.insert(expected.begin(), "device_info ends before the calibration of all 5 sensors; the missing values are 0");
    EXPECT_EQ(result.errLines(), expected);
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
}

TEST(DevelopRefusals, ADeviceInfoEndingAfterItsParameterLineStillConfiguresFiveSensors)
{
    TempDir dir;
    const std::string text = deviceInfoText(defaultRigRecording());
    // Keeps the text up to and including the first blank line, so none of the calibration after it
    // remains.
    writeFile(dir / "device_info", text.substr(0, text.find("\n\n") + 2));

    const ProgramEnd result = runDevelop(dir.path(), traced(dir / "trace"));

    // Whether the blender takes a calibration of zeros is its own business;
    // the program says the file was short and hands all five sensors over.
    ASSERT_FALSE(result.errLines().empty()) << result.describe();
    EXPECT_EQ(result.errLines()[0], "device_info ends before the calibration of all 5 sensors; the missing values are 0");
    EXPECT_TRUE(result.exited(0) || result.aborted()) << result.describe();
    const std::vector<TracedCall> configures = callsOf(readTrace(dir / "trace"), "configure");
    ASSERT_EQ(configures.size(), 1u);
    EXPECT_EQ(configures[0].arg("n"), "5");
    // The widths come from the parameter line that was kept, so they must be complete although the
    // calibration is missing.
    EXPECT_EQ(configures[0].arg("widths"), "752,752,752,752,752");
}

TEST(DevelopWriteFailures, AReadOnlyDirectoryEndsWithStatus3AfterReleasingEverything)
{
    TempDir dir;
    // The trace needs a directory of its own, because the recording's directory is about to lose
    // its write permission.
    TempDir traceDir;
    writeRecording(dir.path(), monoRecording(3), 1);
    // Permissions bind no root: the program runs as nobody then, so the
    // trace must be writable for it and the recording readable.
    fs::permissions(traceDir.path(), fs::perms::all);
    // Read and search permission for everybody and write permission for nobody: the raw files can
    // be opened, but no new file can be created.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    Launch options = traced(traceDir / "trace");
    options.unprivileged = true;

    const ProgramEnd result = runDevelop(dir.path(), options);

    EXPECT_TRUE(result.exited(3)) << result.describe();
    // The image of sensor 0 is the first file the run writes, so it is the one named in the
    // message.
    EXPECT_EQ(lastLine(result), "Failed to write image " + developedImageFileName(1, 0) + ": Permission denied");
    EXPECT_TRUE(writtenImages(dir.path()).empty());
    const std::vector<TracedCall> calls = readTrace(traceDir / "trace");
    EXPECT_EQ(callsOf(calls, "kyvraReleaseModule").size(), 3u);
    EXPECT_EQ(callsOf(calls, "kyvraShutdown").size(), 1u);
    EXPECT_FALSE(anyUnreleased(calls)) << readFile(traceDir / "trace");
}

TEST(DevelopWriteFailures, AStitchedImageThatCannotBeWrittenEndsWithStatus3)
{
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 2);
    // A directory with the output's name blocks the file whatever the user's rights, so this case
    // needs no unprivileged run.
    fs::create_directory(dir / stitchedImageFileName(1)); // in the way of the file

    const ProgramEnd result = runDevelop(dir.path(), traced(dir / "trace"));

    EXPECT_TRUE(result.exited(3)) << result.describe();
    EXPECT_EQ(lastLine(result), "Failed to write image " + stitchedImageFileName(1) + ": Is a directory");
    // The developed images are written before the panorama, and a failed panorama must leave them
    // in place.
    for (int sensor = 0; sensor < 5; ++sensor)
        EXPECT_TRUE(developedExists(dir.path(), 1, sensor));
    EXPECT_FALSE(developedExists(dir.path(), 2, 0)) << "the run must stop at the failed write";
    const std::vector<TracedCall> calls = readTrace(dir / "trace");
    // Five debayered, five developed and one stitched record, all released.
    EXPECT_EQ(callsOf(calls, "kyvraFreeImage").size(), 11u);
    EXPECT_EQ(callsOf(calls, "kyvraReleaseModule").size(), 3u);
    EXPECT_FALSE(anyUnreleased(calls)) << readFile(dir / "trace");
}

TEST(DevelopInjectedFailures, EachFailedCallEndsWithTheLongFormReporter)
{
    struct Case {
        // Passed unchanged in MORVEX_SIM_FAIL; the number after the equals sign is the status
        // expected in the error line.
        std::string rule;
        int status;
        bool developedWritten; // whether sensor 0's developed image reaches the disk first
    };
    // The flags of the filterImage rules follow the order of work: two filter passes per sensor,
    // the debayering and the development, then the write. Failures 1 and 2 hit sensor 0 before its
    // image is written, failure 3 hits sensor 1 after it. compute fails once the sensors are done.
    const Case cases[] = {
        {"kyvraInitialize=1", 1, false},
        {"kyvraConstructModule#3=12", 12, false},
        {"kyvraConstructModule#6=12", 12, false},
        {"kyvraGetInterface#3@1=13", 13, false},
        {"kyvraGetInterface#8@1=13", 13, false},
        {"kyvraGetInterface#6@1=13", 13, false},
        {"setValuei#9=14", 14, false},
        {"setValuei#22=14", 14, false},
        {"setValuei#74=14", 14, false},
        {"configure=17", 17, false},
        {"filterImage@1=16", 16, false},
        {"filterImage@2=16", 16, false},
        {"filterImage@3=16", 16, true},
        {"compute=16", 16, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 1);
        Launch options = traced(dir / "trace");
        options.env["MORVEX_SIM_FAIL"] = c.rule;

        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.aborted()) << c.rule << ": " << result.describe();
        // Only the last line is checked, since failures during development come after progress
        // lines.
        EXPECT_TRUE(isApiErrorLine(lastLine(result), c.status)) << c.rule << ": " << lastLine(result);
        // The text is asked for once, for the failed status, into 1024 bytes.
        const std::vector<TracedCall> textRequests = callsOf(readTrace(dir / "trace"), "kyvraGetErrorString");
        // ASSERT guards the index below; when it fails it leaves the whole test, so the remaining
        // cases do not run.
        ASSERT_EQ(textRequests.size(), 1u) << c.rule;
        EXPECT_EQ(textRequests[0].arg("status"), std::to_string(c.status)) << c.rule;
        EXPECT_EQ(textRequests[0].arg("size"), "1024") << c.rule;
        EXPECT_EQ(developedExists(dir.path(), 1, 0), c.developedWritten) << c.rule;
        EXPECT_FALSE(stitchedExists(dir.path(), 1)) << c.rule;
    }
}

TEST(DevelopInjectedFailures, LibraryOutOfMemoryEndsWithExitFiveAndItsLine)
{
    // However the library ran out (memory, OpenCV's memory, a thread), its
    // status 10 ends the development as running out in rig_develop itself
    // does: "Out of memory while ..." naming what it was doing, exit status
    // 5, and the modules and records released on the way out.
    struct Case {
        // Names either the way the library runs out or, in the last case, status 10 directly; both
        // must end alike.
        std::string rule;
        std::string line;
        bool developedWritten; // whether sensor 0's developed image reaches the disk first
    };
    // The expected text depends on the phase: failures while modules are created and configured
    // name the setup, later ones name the frame set in work.
    const std::string settingUp = "Out of memory while setting up the development";
    const std::string developing = "Out of memory while developing frame set 1";
    const Case cases[] = {
        {"kyvraGetInterface#3@1=bad_alloc", settingUp, false},
        {"setValuei#71=no_thread", settingUp, false},
        {"configure=opencv_no_memory", settingUp, false},
        {"filterImage@1=opencv_no_memory", developing, false},
        {"filterImage@3=no_thread", developing, true},
        {"compute=bad_alloc", developing, true},
        {"compute=10", developing, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The second frame set is there so that the check on its sensor 0 can show that the run
        // did not carry on after the failure.
        writeRecording(dir.path(), defaultRigRecording(), 2);
        Launch options = traced(dir / "trace");
        options.env["MORVEX_SIM_FAIL"] = c.rule;

        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.exited(5)) << c.rule << ": " << result.describe();
        EXPECT_EQ(lastLine(result), c.line) << c.rule;
        EXPECT_EQ(developedExists(dir.path(), 1, 0), c.developedWritten) << c.rule;
        EXPECT_FALSE(stitchedExists(dir.path(), 1)) << c.rule;
        EXPECT_FALSE(developedExists(dir.path(), 2, 0)) << c.rule;
        const std::vector<TracedCall> calls = readTrace(dir / "trace");
        // Unlike the failures that abort, running out of memory has to unwind normally and give
        // everything back.
        EXPECT_EQ(callsOf(calls, "kyvraReleaseModule").size(), 3u) << c.rule;
        EXPECT_FALSE(anyUnreleased(calls)) << c.rule << "\n" << readFile(dir / "trace");
    }
}

TEST(DevelopInjectedFailures, NoRecordStorageEndsWithOneClearLine)
{
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 1);
    Launch options;
    // The first allocation yields a null record, which has no status to look up, so the program
    // has to word this message itself.
    options.env["MORVEX_SIM_FAIL"] = "kyvraAlloc@1=0";

    const ProgramEnd result = runDevelop(dir.path(), options);

    EXPECT_TRUE(result.aborted()) << result.describe();
    // The size is taken from the kyvra.h this test is built with, so test and program must agree
    // on the record's layout.
    EXPECT_EQ(lastLine(result), "kyvraAlloc could not provide " + std::to_string(sizeof(_KyvraImage)) +
                                    " bytes for an image record");
    // The first record is needed before any image can be written, so the directory must hold no
    // output.
    EXPECT_TRUE(writtenImages(dir.path()).empty());
}

TEST(DevelopMisbehavingLibrary, EmptyResultsAndOneChannelColourEndWithOneClearLine)
{
    struct Case {
        std::string misbehaviour;
        std::string line;
    };
    // In each case the library returns without a failure status but with an unusable result. The
    // program has to notice this itself, so the lines carry its own wording and no status in
    // parentheses. The no-memory line equals the one for a failed kyvraAlloc in the test above.
    const Case cases[] = {
        {"null-module", "Kyvra API Error: kyvraConstructModule delivered no module"},
        {"null-table", "Kyvra API Error: kyvraGetInterface delivered no operation table"},
        {"null-filter-out", "Kyvra API Error: filterImage delivered no image"},
        {"null-compute-out", "Kyvra API Error: compute delivered no image"},
        {"no-memory", "kyvraAlloc could not provide " + std::to_string(sizeof(_KyvraImage)) +
                          " bytes for an image record"},
        {"one-channel", "The image filter delivered a 1-channel image for sensor 0 of a colour recording; a "
                        "developed colour image needs 3 channels"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), defaultRigRecording(), 1);
        Launch options;
        // The dynamic loader searches this directory before the system's default ones, so the
        // program picks up the substitute library without being rebuilt. The second variable
        // selects what that library does wrong.
        options.env["LD_LIBRARY_PATH"] = MISBEHAVING_LIBRARY_DIR;
        options.env["OFFLINE_MISBEHAVIOUR"] = c.misbehaviour;

        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.aborted()) << c.misbehaviour << ": " << result.describe();
        EXPECT_EQ(lastLine(result), c.line) << c.misbehaviour;
    }

    // The same library behaving: the recording develops, so the lines above
    // come from the misbehaviour and not from the library swap.
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), 1);
    // OFFLINE_MISBEHAVIOUR stays unset here; the library path is the only difference from an
    // ordinary run.
    Launch options;
    options.env["LD_LIBRARY_PATH"] = MISBEHAVING_LIBRARY_DIR;
    const ProgramEnd result = runDevelop(dir.path(), options);
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_TRUE(stitchedExists(dir.path(), 1));
}
