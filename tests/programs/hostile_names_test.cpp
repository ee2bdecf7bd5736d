// Names and texts from outside that would act on a terminal: escapes that
// retitle or clear it, a line end that forges a report line, DEL, bytes that
// are not UTF-8, C1 controls and a right-to-left override. Whatever program
// prints them (rig_info's report and JSON, the dump programs' cid, the
// capture's messages, rig_develop's and panorama_compose's messages, the
// library's error text, panorama_video's output name), what reaches the
// terminal holds no control character but the line ends, is valid UTF-8,
// shows no invisible character, shows each name escaped, and keeps two
// different names apart.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "base/printable_text.h"
#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct HostileName {
    const char* what;
    std::string name;
};

// Each is a valid file name (no '/', no NUL).
const std::vector<HostileName>& hostileNames()
{
    static const std::vector<HostileName> names = {
        {"terminal title", "title\x1b]0;owned\x07"},
        {"clear screen", "clear\x1b[2J"},
        {"forged report line", "forged\n  health:     whole\n"},
        {"DEL", "del\x7f"},
        {"latin-1 byte", "latin\xe9"},
        {"invalid byte ff", "bad\xff"},
        {"invalid byte fe", "bad\xfe"},
        {"a real U+FFFD", "bad\xef\xbf\xbd"},
        {"lone C1 CSI", "csi\x9b" "2J"},
        {"C1 CSI as UTF-8", "csi\xc2\x9b" "2J"},
        {"right-to-left override", "rtl\xe2\x80\xae" "gpj.exe"},
        {"backslash escape look-alike", "title\\e]0;owned\\x07"},
        // Names that a terminal shows as another: invisible characters.
        {"plain name the next ones look like", "rec"},
        {"zero-width space", "rec\xe2\x80\x8b"},
        {"byte order mark", "rec\xef\xbb\xbf"},
        {"soft hyphen", "re\xc2\xad" "c"},
        {"first strong isolate", "rec\xe2\x81\xa6"},
    };
    return names;
}

// The name as one token of device_info or a rig file: without whitespace.
std::string asToken(const std::string& name)
{
    std::string token;
    for (const char c : name)
        if (c != ' ' && c != '\n' && c != '\t')
            token += c;
    return token;
}

// What is wrong with a program's output on a terminal, empty when nothing:
// a control character other than the line end (C0, DEL, C1 raw or as
// UTF-8), bytes that are not UTF-8, or a bidirectional override.
std::string terminalHazardIn(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const std::string where = " at byte " + std::to_string(i);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n') || byte == 0x7f)
                return "control byte " + std::to_string(byte) + where;
            ++i;
            continue;
        }
        const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        if (length == 0 || byte > 0xf4 || i + length > text.size())
            return "not UTF-8" + where;
        uint32_t codePoint = byte & (0xffu >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u)
                return "not UTF-8" + where;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        const uint32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return "not UTF-8" + where;
        if (codePoint <= 0x9f)
            return "C1 control" + where;
        if ((codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069))
            return "bidirectional override" + where;
        if (codePoint == 0x00ad || (codePoint >= 0x200b && codePoint <= 0x200f) ||
            (codePoint >= 0x2060 && codePoint <= 0x2064) || codePoint == 0xfeff)
            return "invisible character" + where;
        i += length;
    }
    return {};
}

void expectSafe(const ProgramEnd& end, const std::string& context)
{
    EXPECT_EQ(terminalHazardIn(end.out), "") << context << ": standard output\n" << printable(end.out);
    EXPECT_EQ(terminalHazardIn(end.err), "") << context << ": standard error\n" << printable(end.err);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The start of a line of rig_info's text report: its label in a column.
std::string reportLine(const std::string& label, const std::string& text)
{
    return "  " + label + std::string(12 - label.size(), ' ') + text;
}

std::string lastLine(const ProgramEnd& end)
{
    const std::vector<std::string> lines = linesOf(end.err);
    return lines.empty() ? std::string() : lines.back();
}

// A small recording of two mono sensors of 16 x 8 with one frame set.
TestRecording smallRig(const std::string& model)
{
    TestRecording rig = monoRecording(2);
    rig.model = model;
    rig.width = 16;
    rig.height = 8;
    return rig;
}

// A rig file for the stand-in (one mono sensor of 16 x 8) under a model
// name of the test's choice: its cid is "sim0:" and that name.
std::string rigFileText(const std::string& model)
{
    return model +
           " SN-1\n"
           "0 1 16 8 10 11 12 13 0 0 0 3000 0 1000 1\n"
           "\n"
           "0 0 0 0 0\n"
           "60 0 8 0 60 4 0 0 1\n"
           "1 0 0 0 1 0 0 0 1\n"
           "0 0 0\n"
           "\n";
}

class HostileNames : public ProgramTest {};

// rig_info's text report: the directory, device_info's model and a leftover
// whose name would forge "health: whole" are shown escaped, on their lines.
TEST_F(HostileNames, RigInfoTextShowsThemEscaped)
{
    for (const HostileName& hostile : hostileNames()) {
        const std::string directory = "rec-" + hostile.name;
        const std::string model = "model-" + asToken(hostile.name);
        const std::string leftover = hostile.name + ".partial-abc123";
        fs::create_directory(work / directory);
        writeRecording(work / directory, smallRig(model), 1);
        writeFile(work / directory / leftover, "");

        const ProgramEnd end = runProgram(launch(RIG_INFO, {directory}));
        expectSafe(end, hostile.what);
        // A model rig_develop does not develop: damage, in rig_develop's words.
        EXPECT_TRUE(end.exited(4)) << hostile.what << ": " << end.describe();
        EXPECT_TRUE(contains(end.out, "device_info: This example only works with")) << hostile.what << "\n" << end.out;
        EXPECT_TRUE(contains(end.out, "Recording " + printable(directory) + "\n")) << hostile.what << "\n" << end.out;
        EXPECT_TRUE(contains(end.out, reportLine("rig:", printable(model) + " "))) << hostile.what << "\n" << end.out;
        EXPECT_TRUE(contains(end.out, reportLine("leftover:", printable(leftover) + " (")))
            << hostile.what << "\n" << end.out;
        const std::vector<std::string> lines = linesOf(end.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("  health:", 0) == 0; }),
                  1)
            << hostile.what << "\n" << end.out;
        fs::remove_all(work / directory);
    }
}

// rig_info's JSON of all of them at once: valid, each directory, model and
// leftover as the text shows it, and no two directories the same string.
TEST_F(HostileNames, RigInfoJsonKeepsThemApart)
{
    std::vector<std::string> arguments = {"--json"};
    for (const HostileName& hostile : hostileNames()) {
        const std::string directory = "rec-" + hostile.name;
        fs::create_directory(work / directory);
        writeRecording(work / directory, smallRig("model-" + asToken(hostile.name)), 1);
        writeFile(work / directory / (hostile.name + ".partial-abc123"), "");
        arguments.push_back(directory);
    }
    const ProgramEnd end = runProgram(launch(RIG_INFO, arguments));
    expectSafe(end, "--json");
    // Models rig_develop does not develop: damage.
    ASSERT_TRUE(end.exited(4)) << end.describe();

    Json report;
    ASSERT_NO_THROW(report = Json::parse(end.out)) << printable(end.out);
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), hostileNames().size());
    std::set<std::string> directories;
    for (size_t i = 0; i < report.size(); ++i) {
        const HostileName& hostile = hostileNames()[i];
        const Json& recording = report[i];
        EXPECT_EQ(recording.at("directory"), printable("rec-" + hostile.name)) << hostile.what;
        EXPECT_EQ(recording.at("model"), printable("model-" + asToken(hostile.name))) << hostile.what;
        EXPECT_EQ(recording.at("leftovers"), Json::array({printable(hostile.name + ".partial-abc123")}))
            << hostile.what;
        EXPECT_TRUE(directories.insert(recording.at("directory").get<std::string>()).second)
            << hostile.what << ": the same directory string as another";
    }
    for (const HostileName& hostile : hostileNames())
        fs::remove_all(work / ("rec-" + hostile.name));
}

// Names that rig_info cannot use: a directory that is not there, a plot
// name that is no PNG name, an option it does not know.
TEST_F(HostileNames, RigInfoMessagesShowThemEscaped)
{
    for (const HostileName& hostile : hostileNames()) {
        struct Case {
            std::vector<std::string> args;
            std::string line;
            int status;
        };
        const Case cases[] = {
            {{"missing-" + hostile.name}, "Cannot read " + printable("missing-" + hostile.name) + ": ", 1},
            {{"--json", "missing-" + hostile.name}, "Cannot read " + printable("missing-" + hostile.name) + ": ", 1},
            {{"--plot", hostile.name + ".jpg", "."},
             "its name must end in .png, not \"" + printable(hostile.name + ".jpg") + "\"", 2},
            {{"--" + hostile.name}, "Unknown option " + printable("--" + hostile.name), 2},
        };
        for (const Case& c : cases) {
            const std::string context = std::string(hostile.what) + ", " + printable(c.args.back());
            const ProgramEnd end = runProgram(launch(RIG_INFO, c.args));
            expectSafe(end, context);
            EXPECT_TRUE(end.exited(c.status)) << context << ": " << end.describe();
            EXPECT_TRUE(contains(end.err, c.line)) << context << "\n" << printable(end.err);
            if (c.args.front() == "--json") {
                Json report;
                ASSERT_NO_THROW(report = Json::parse(end.out)) << context << "\n" << printable(end.out);
                EXPECT_EQ(report.at("directory"), printable("missing-" + hostile.name)) << context;
            }
        }
    }
}

// The device's cid in the dump programs, lens_report and the capture's
// messages, and the model that the capture writes into device_info when
// rig_info reports on the recording.
TEST_F(HostileNames, DeviceTextsAreShownEscaped)
{
    SKIP_UNLESS_REAL_KERNEL();
    for (const HostileName& hostile : hostileNames()) {
        const std::string model = "m-" + asToken(hostile.name);
        const std::map<std::string, std::string> env = {{"MORVEX_SIM_RIGS", rigFile("rig", rigFileText(model))},
                                                        {"MORVEX_SIM_FPS", "200"}};
        const std::string cidLine = "device[0]: cid = sim0:" + printable(model) + "\n";
        for (const char* program : {RIG_SENSOR_DUMP, RIG_FRAME_DUMP}) {
            const ProgramEnd end = runProgram(launch(program, {}, env));
            expectSafe(end, std::string(hostile.what) + ", " + program);
            EXPECT_TRUE(end.exited(0)) << hostile.what << ", " << program << ": " << end.describe();
            EXPECT_TRUE(contains(end.out, cidLine)) << hostile.what << ", " << program << "\n" << printable(end.out);
        }
        const ProgramEnd report = runProgram(launch(RIG_LENS_REPORT, {}, env));
        expectSafe(report, std::string(hostile.what) + ", lens_report");
        EXPECT_TRUE(contains(report.out, "camera: sim0:" + printable(model) + "\n"))
            << hostile.what << "\n" << printable(report.out);

        emptyWorkingDirectory();
        const ProgramEnd capture = captureUntilFrame(launch(RIG_CAPTURE, {}, env), 1);
        expectSafe(capture, std::string(hostile.what) + ", rig_capture");
        EXPECT_TRUE(contains(capture.err, cidLine)) << hostile.what << "\n" << printable(capture.err);
        const ProgramEnd info = runProgram(launch(RIG_INFO, {}));
        expectSafe(info, std::string(hostile.what) + ", rig_info on the capture");
        EXPECT_TRUE(contains(info.out, reportLine("rig:", printable(model) + " SN-1, ")))
            << hostile.what << "\n" << printable(info.out);
        emptyWorkingDirectory();
    }
}

// The stand-in's own message about a MORVEX_SIM_RIGS it cannot use names
// the setting escaped by its own escaping: no control byte, no forged line.
TEST_F(HostileNames, TheStandInsMessagesHoldNoControlByte)
{
    std::set<std::string> lines;
    for (const HostileName& hostile : hostileNames()) {
        const std::string rigs = (files.path() / ("missing-" + hostile.name)).string();
        const ProgramEnd end = runProgram(launch(RIG_SENSOR_DUMP, {}, {{"MORVEX_SIM_RIGS", rigs}}));
        expectSafe(end, hostile.what);
        std::string standIn;
        for (const std::string& line : linesOf(end.err))
            if (line.rfind("libmorvex (stand-in): ", 0) == 0)
                standIn = line;
        EXPECT_NE(standIn, "") << hostile.what << "\n" << printable(end.err);
        for (const char c : standIn)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
                << hostile.what << ": " << printable(standIn);
        EXPECT_TRUE(lines.insert(standIn).second) << hostile.what << ": the same line as another name's";
    }
}

// rig_develop names a device_info token it cannot use.
TEST_F(HostileNames, RigDevelopShowsDeviceInfoTokensEscaped)
{
    for (const HostileName& hostile : hostileNames()) {
        const std::string token = asToken(hostile.name);
        emptyWorkingDirectory();
        writeRecording(work.path(), smallRig("vorlin6kq2v418"), 1);
        // Token 3 is the sensor count, token 7 the value 17.
        const std::string valid = deviceInfoText(smallRig("vorlin6kq2v418"));
        struct Case {
            int token;
            std::string line;
        };
        const Case cases[] = {
            {3, "device_info gives a sensor count of \"" + printable(token) + "\"; a rig has 1 to 10 sensors"},
            {7, "device_info gives \"" + printable(token) + "\" as its value 17"},
        };
        for (const Case& c : cases) {
            writeFile(work / kDeviceInfoFileName, withToken(valid, c.token, token));
            const ProgramEnd end = runProgram(launch(RIG_DEVELOP, {}));
            expectSafe(end, hostile.what);
            EXPECT_TRUE(contains(end.err, c.line)) << hostile.what << "\n" << printable(end.err);
        }
    }
    emptyWorkingDirectory();
}

// A library whose error text holds escapes, a forged line and bytes that are
// not UTF-8: rig_develop and panorama_compose show it escaped.
TEST_F(HostileNames, LibraryErrorTextIsShownEscaped)
{
    const std::string shownText = printable("\x1b]0;owned\x07\x1b[2J\nKyvra API Error: forged\x7f \xff\xc2\x9b \xe2\x80\xae"
                                            "txt");
    std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", MISBEHAVING_LIBRARY_DIR},
                                              {"OFFLINE_MISBEHAVIOUR", "hostile-text"}};

    writeRecording(work.path(), smallRig("vorlin6kq2v418"), 1);
    const ProgramEnd develop = runProgram(launch(RIG_DEVELOP, {}, env));
    expectSafe(develop, "rig_develop");
    EXPECT_TRUE(develop.aborted()) << develop.describe();
    EXPECT_EQ(lastLine(develop), "Kyvra API Error: " + shownText + " (9)") << printable(develop.err);

    emptyWorkingDirectory();
    std::vector<std::string> inputs;
    for (int i = 1; i <= 5; ++i) {
        inputs.push_back("input" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite((work / inputs.back()).string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(i, 2 * i, 3 * i))));
    }
    std::vector<std::string> args = inputs;
    args.push_back("out.png");
    const ProgramEnd compose = runProgram(launch(RIG_PANORAMA_COMPOSE, args, env));
    expectSafe(compose, "panorama_compose");
    EXPECT_TRUE(compose.aborted()) << compose.describe();
    EXPECT_EQ(lastLine(compose), "Fatal error: " + shownText + " (9)") << printable(compose.err);
    emptyWorkingDirectory();
}

// panorama_compose names the input it cannot read and the output it cannot
// write as the command line gave them.
TEST_F(HostileNames, PanoramaComposeShowsFileNamesEscaped)
{
    std::vector<std::string> inputs;
    for (int i = 1; i <= 5; ++i) {
        inputs.push_back("input" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite((work / inputs.back()).string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(i, 2 * i, 3 * i))));
    }
    // The pass-through library: composing takes no time.
    const std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", MISBEHAVING_LIBRARY_DIR}};
    for (const HostileName& hostile : hostileNames()) {
        std::vector<std::string> args = inputs;
        args[2] = "missing-" + hostile.name + ".png";
        args.push_back("out.png");
        const ProgramEnd unread = runProgram(launch(RIG_PANORAMA_COMPOSE, args, env));
        expectSafe(unread, hostile.what);
        EXPECT_TRUE(unread.exited(2)) << hostile.what << ": " << unread.describe();
        EXPECT_EQ(unread.err, "Failed to read image " + printable(args[2]) + "\n") << hostile.what;

        args = inputs;
        args.push_back("no-such-directory/" + hostile.name + ".png");
        const ProgramEnd unwritten = runProgram(launch(RIG_PANORAMA_COMPOSE, args, env));
        expectSafe(unwritten, hostile.what);
        EXPECT_TRUE(unwritten.exited(3)) << hostile.what << ": " << unwritten.describe();
        EXPECT_EQ(unwritten.err, "Failed to write image " + printable(args.back()) + "\n") << hostile.what;
    }
    // The program's name in the usage line; a launcher (an emulator) gives
    // the program a name of its own.
    Launch usage = launch(RIG_PANORAMA_COMPOSE, {});
    usage.argv0 = "compose\x1b[2J\n";
    const ProgramEnd wrongCount = runProgram(usage);
    expectSafe(wrongCount, "usage");
    EXPECT_TRUE(wrongCount.exited(1)) << wrongCount.describe();
    const char* launcher = std::getenv("RIG_TEST_LAUNCHER");
    if (launcher == nullptr || *launcher == '\0') {
        EXPECT_EQ(wrongCount.err.rfind("Usage: compose\\e[2J\\n <image1>", 0), 0u) << printable(wrongCount.err);
    }
}

// panorama_video names its output as the command line gave it: refused for
// its extension, and made and written.
TEST_F(HostileNames, PanoramaVideoShowsTheOutputNameEscaped)
{
    ASSERT_TRUE(cv::imwrite((work / stitchedImageFileName(1)).string(), cv::Mat(16, 16, CV_8UC3, cv::Scalar(9, 99, 199))));
    for (const HostileName& hostile : hostileNames()) {
        const std::string refused = hostile.name + ".mkv";
        const ProgramEnd unknown = runProgram(launch(RIG_PANORAMA_VIDEO, {refused}));
        expectSafe(unknown, hostile.what);
        EXPECT_TRUE(unknown.exited(3)) << hostile.what << ": " << unknown.describe();
        EXPECT_TRUE(contains(unknown.err, "Cannot write " + printable(refused) + ": unknown extension"))
            << hostile.what << "\n" << printable(unknown.err);

        const std::string output = hostile.name + ".avi";
        const ProgramEnd made = runProgram(launch(RIG_PANORAMA_VIDEO, {output}));
        expectSafe(made, hostile.what);
        EXPECT_TRUE(made.exited(0)) << hostile.what << ": " << made.describe();
        EXPECT_TRUE(contains(made.err, "Making " + printable(output) + " from 1 panoramas"))
            << hostile.what << "\n" << printable(made.err);
        EXPECT_TRUE(contains(made.err, "Wrote " + printable(output) + ": 1 frames"))
            << hostile.what << "\n" << printable(made.err);
        EXPECT_TRUE(fs::is_regular_file(work / output)) << hostile.what;
        fs::remove(work / output);
    }
}

} // namespace
