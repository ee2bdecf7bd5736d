// rig_info's verdict against what rig_develop does: for a table of hostile
// recordings, rig_info --json on the recording and rig_develop on a copy of
// it. The frame sets rig_info counts are the ones rig_develop develops;
// "whole" only where rig_develop develops every one without a word of
// warning; every file rig_develop refuses is among the damaged ones.
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"
#include "test_recording.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kSensors = 2;
constexpr int kFrameSets = 6;

// The lines of timestamps.csv for frame sets first .. last, all sensors,
// 40 ms apart, as the capture writes them once each file has its name.
std::string timestampLines(int64_t first, int64_t last)
{
    std::string lines;
    for (int64_t frame = first; frame <= last; ++frame)
        for (int sensor = 0; sensor < kSensors; ++sensor)
            lines += timestampLine({frame, sensor, static_cast<int32_t>(frame), static_cast<uint64_t>(frame) * 40000000u});
    return lines;
}

// The recording of every case before its damage: device_info of a grey rig
// of two sensors, six frame sets and their time stamps.
void writeWholeRecording(const fs::path& dir)
{
    writeRecording(dir, monoRecording(kSensors), kFrameSets);
    writeFile(dir / kTimestampsFileName, kTimestampsHeaderLine + timestampLines(1, kFrameSets));
}

void moveFile(const fs::path& dir, const std::string& from, const std::string& to)
{
    fs::rename(dir / from, dir / to);
}

// Every raw frame file of frame sets first .. last, gone.
void removeFrameSets(const fs::path& dir, int first, int last)
{
    for (int frame = first; frame <= last; ++frame)
        for (int sensor = 0; sensor < kSensors; ++sensor)
            fs::remove(dir / rawFrameFileName(frame, sensor));
}

// device_info with everything after its first `lines` lines cut off.
void cutDeviceInfo(const fs::path& dir, int lines)
{
    const std::string text = readFile(dir / kDeviceInfoFileName);
    size_t end = 0;
    for (int line = 0; line < lines; ++line)
        end = text.find('\n', end) + 1;
    writeFile(dir / kDeviceInfoFileName, text.substr(0, end));
}

// Frame sets rig_develop developed: stitched panoramas from frame set 1 on.
int64_t developedIn(const fs::path& dir)
{
    int64_t frame = 0;
    while (fs::is_regular_file(dir / stitchedImageFileName(frame + 1)))
        ++frame;
    return frame;
}

// rig_develop's lines that are neither progress nor its closing line: its
// warnings and the line it stops with.
std::vector<std::string> unusualLines(const ProgramEnd& end)
{
    const std::regex progress("(Processing frame \\d+|Reading \\S+|Writing \\S+|Developed \\d+ frame sets)");
    std::vector<std::string> lines;
    for (const std::string& line : end.errLines())
        if (!std::regex_match(line, progress))
            lines.push_back(line);
    return lines;
}

// The file rig_develop read last: the one it refused when it stopped on damage.
std::string lastRead(const ProgramEnd& end)
{
    std::string file;
    for (const std::string& line : end.errLines())
        if (line.rfind("Reading ", 0) == 0)
            file = line.substr(8);
    return file;
}

// The image rig_develop could not write when it stopped with exit status 3,
// from its "Failed to write image NAME: reason" line.
std::string unwritten(const std::string& line)
{
    const std::string head = "Failed to write image ";
    if (line.rfind(head, 0) != 0)
        return "";
    return line.substr(head.size(), line.find(':') - head.size());
}

// The raw frame file with `extra` bytes after its image, its BMP header's
// file size made to match, so that only its size tells.
void padBmp(const fs::path& file, size_t extra)
{
    std::string bytes = readFile(file) + std::string(extra, '\x5a');
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[2 + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xffu);
    writeFile(file, bytes);
}

// A grey image of the sensors' size in a file format of the extension.
std::string encodedFrame(const std::string& extension, int type)
{
    const TestRecording rig = monoRecording(kSensors);
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, cv::Mat(rig.height, rig.width, type, cv::Scalar::all(77)), bytes));
    return std::string(bytes.begin(), bytes.end());
}

// The CRC of a PNG chunk over its type and data.
uint32_t pngCrc(const std::string& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

std::string bigEndian(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xffu);
    return bytes;
}

// A grey PNG of the sensors' size with a text chunk of `length` bytes
// after its header chunk.
std::string pngWithText(size_t length)
{
    std::string png = encodedFrame(".png", CV_8UC1);
    const std::string body = "tEXt" + std::string("Comment") + '\0' + std::string(length, 'x');
    const std::string chunk = bigEndian(static_cast<uint32_t>(body.size() - 4)) + body + bigEndian(pngCrc(body));
    png.insert(8 + 25, chunk); // signature, IHDR chunk
    return png;
}

// The parameter line of device_info with one integer less, or one more.
void changeParameterLine(const fs::path& dir, bool longer)
{
    std::string text = readFile(dir / kDeviceInfoFileName);
    const size_t lineEnd = text.find('\n', text.find('\n') + 1);
    if (longer)
        text.insert(lineEnd, " 0");
    else
        text.erase(text.rfind(' ', lineEnd), lineEnd - text.rfind(' ', lineEnd));
    writeFile(dir / kDeviceInfoFileName, text);
}

bool namesFile(const Json& damaged, const std::string& file)
{
    for (const Json& remark : damaged)
        if (remark.at("file") == file)
            return true;
    return false;
}

std::string remarkAbout(const Json& damaged, const std::string& file)
{
    for (const Json& remark : damaged)
        if (remark.at("file") == file)
            return remark.at("reason").get<std::string>();
    return "(none)";
}

bool anyReasonHas(const Json& list, const char* key, const std::string& text)
{
    for (const Json& remark : list)
        if (remark.at(key).get<std::string>().find(text) != std::string::npos)
            return true;
    return false;
}

class RigInfoAgainstDevelopTest : public ProgramTest {};

TEST_F(RigInfoAgainstDevelopTest, VerdictIsWhatRigDevelopDoes)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        int64_t frameSets;          // what rig_develop develops
        bool whole;
        // rig_develop's count follows from a value only the library judges
        // (its refusal of a zero camera matrix); rig_info does not guess it
        // and counts the frame sets a library that takes it would develop.
        int64_t libraryJudged;
        const char* damageText;     // part of a damage reason; empty for none
        const char* noteAbout;      // a file rig_info must name as foreign; empty for none
    };
    const std::string stopAt3 = "rig_develop stops there";
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, 6, true, -1, "", ""},
        {"last frame set cut by a kill",
         [](const fs::path& dir) {
             // The capture gives a file its line once it has its name.
             fs::remove(dir / rawFrameFileName(6, 1));
             writeFile(dir / kTimestampsFileName, kTimestampsHeaderLine + timestampLines(1, 5) +
                                                      timestampLine({6, 0, 6, 6 * 40000000u}));
         },
         5, true, -1, "", ""},
        {"seven digits in place of a missing sensor",
         [](const fs::path& dir) { moveFile(dir, rawFrameFileName(3, 1), "Frame-0000003-RAW_IMAGE1.bmp"); }, 2,
         false, -1, "it is missing from frame set 3", "Frame-0000003-RAW_IMAGE1.bmp"},
        {"sensor number with a zero in front",
         [](const fs::path& dir) {
             moveFile(dir, rawFrameFileName(3, 1), "Frame-000003-RAW_IMAGE01.bmp");
             fs::copy_file(dir / rawFrameFileName(3, 0), dir / "Frame-000003-RAW_IMAGE00.bmp");
         },
         2, false, -1, "it is missing from frame set 3", "Frame-000003-RAW_IMAGE00.bmp"},
        {"frame number beyond 32 bits",
         [](const fs::path& dir) {
             fs::copy_file(dir / rawFrameFileName(1, 0), dir / rawFrameFileName(4294967354LL, 0));
             for (int sensor = 0; sensor < kSensors; ++sensor)
                 fs::copy_file(dir / rawFrameFileName(1, sensor), dir / rawFrameFileName(4294967355LL, sensor));
         },
         6, false, -1, "frame set 4294967354", ""},
        {"frame number 0",
         [](const fs::path& dir) {
             for (int sensor = 0; sensor < kSensors; ++sensor)
                 moveFile(dir, rawFrameFileName(1, sensor), "Frame-000000-RAW_IMAGE" + std::to_string(sensor) + ".bmp");
         },
         0, false, -1, "", "Frame-000000-RAW_IMAGE0.bmp"},
        {"partial copy: frame sets 4 to 6 gone", [](const fs::path& dir) { removeFrameSets(dir, 4, kFrameSets); },
         3, false, -1, "timestamps.csv names 3 frame sets whose files are missing (frame sets 4 to 6)", ""},
        {"every frame of sensor 1 gone",
         [](const fs::path& dir) {
             for (int frame = 1; frame <= kFrameSets; ++frame)
                 fs::remove(dir / rawFrameFileName(frame, 1));
         },
         0, false, -1, "sensor 1 has no raw frame file in any frame set", ""},
        {"every sensor somewhere, but never all in one frame set",
         [](const fs::path& dir) {
             removeFrameSets(dir, 3, kFrameSets);
             fs::remove(dir / rawFrameFileName(1, 1));
             fs::remove(dir / rawFrameFileName(2, 0));
             writeFile(dir / kTimestampsFileName, kTimestampsHeaderLine);
         },
         0, false, -1, "no frame set is complete", ""},
        {"a frame set in the middle with no file",
         [](const fs::path& dir) { removeFrameSets(dir, 2, 2); },
         1, false, -1, stopAt3.c_str(), ""},
        {"a truncated raw frame",
         [](const fs::path& dir) {
             const std::string bytes = readFile(dir / rawFrameFileName(3, 1));
             writeFile(dir / rawFrameFileName(3, 1), bytes.substr(0, bytes.size() - 100));
         },
         2, false, -1, "it is not a whole image", ""},
        {"device_info ends after its settings line", [](const fs::path& dir) { cutDeviceInfo(dir, 3); }, 0, false,
         6, "device_info ends before the calibration of all 2 sensors", ""},
        {"nan in a camera matrix",
         [](const fs::path& dir) {
             writeFile(dir / kDeviceInfoFileName, withToken(readFile(dir / kDeviceInfoFileName), 17 + 5, "nan"));
         },
         0, false, -1, "the library takes finite numbers only", ""},
        {"a parameter line that is not whole",
         [](const fs::path& dir) {
             writeFile(dir / kDeviceInfoFileName, withToken(readFile(dir / kDeviceInfoFileName), 9, "x"));
         },
         0, false, -1, "device_info gives \"x\" as its value 19", ""},
        {"device_info ends in its parameter line", [](const fs::path& dir) { cutDeviceInfo(dir, 1); }, 0, false,
         -1, "device_info ends before its sensor count", ""},
        {"a byte order mark before the model",
         [](const fs::path& dir) {
             const std::string text = readFile(dir / kDeviceInfoFileName);
             writeFile(dir / kDeviceInfoFileName, "\xEF\xBB\xBF" + text);
         },
         0, false, -1, "This example only works with", ""},
        {"a NUL after the model",
         [](const fs::path& dir) {
             std::string text = readFile(dir / kDeviceInfoFileName);
             text.insert(text.find(' '), std::string(1, '\0'));
             writeFile(dir / kDeviceInfoFileName, text);
         },
         0, false, -1, "This example only works with", ""},
        {"a model of another letter case",
         [](const fs::path& dir) {
             writeFile(dir / kDeviceInfoFileName, withToken(readFile(dir / kDeviceInfoFileName), 0, "Vorlin6kq2v418"));
         },
         0, false, -1, "This example only works with", ""},
        {"a grey BMP with 7 MB after its image",
         [](const fs::path& dir) { padBmp(dir / rawFrameFileName(4, 1), 7u << 20); }, 3, false, -1,
         "image file takes", ""},
        {"a colour BMP with 7 MB after its image",
         [](const fs::path& dir) {
             writeFile(dir / rawFrameFileName(4, 0), encodedFrame(".bmp", CV_8UC3));
             padBmp(dir / rawFrameFileName(4, 0), 7u << 20);
         },
         3, false, -1, "image file takes", ""},
        {"a PNG with a text chunk of 7.5 MB",
         [](const fs::path& dir) { writeFile(dir / rawFrameFileName(4, 1), pngWithText(7864320)); }, 3, false, -1,
         "image file takes", ""},
        {"a PNG with 8 MB after its end",
         [](const fs::path& dir) {
             writeFile(dir / rawFrameFileName(4, 1), encodedFrame(".png", CV_8UC1) + std::string(8u << 20, '\0'));
         },
         3, false, -1, "image file takes", ""},
        {"a link to a raw frame of the recording",
         [](const fs::path& dir) {
             fs::remove(dir / rawFrameFileName(4, 1));
             fs::create_symlink(rawFrameFileName(1, 1), dir / rawFrameFileName(4, 1));
         },
         3, false, -1, "it is a symbolic link, not a regular file", ""},
        {"a link to a raw frame outside the recording",
         [](const fs::path& dir) {
             const fs::path outside = dir.parent_path() / ("outside-" + dir.filename().string() + ".bmp");
             fs::rename(dir / rawFrameFileName(4, 1), outside);
             fs::create_symlink(outside, dir / rawFrameFileName(4, 1));
         },
         3, false, -1, "it is a symbolic link, not a regular file", ""},
        {"a directory under a developed image's name",
         [](const fs::path& dir) { fs::create_directory(dir / developedImageFileName(3, 0)); }, 2, false, -1,
         "rig_develop cannot write its image there", ""},
        {"a directory under a panorama's name",
         [](const fs::path& dir) { fs::create_directory(dir / stitchedImageFileName(5)); }, 4, false, -1,
         "rig_develop cannot write its image there", ""},
        {"a parameter line one integer short", [](const fs::path& dir) { changeParameterLine(dir, false); }, 6,
         false, -1, "device_info line 2 holds 14 values where the capture writes 15", ""},
        {"a parameter line one integer long", [](const fs::path& dir) { changeParameterLine(dir, true); }, 0, false,
         6, "device_info line 2 holds 16 values where the capture writes 15", ""},
        {"every value on one line",
         [](const fs::path& dir) {
             std::string text = readFile(dir / kDeviceInfoFileName);
             std::string joined;
             std::istringstream in(text);
             for (std::string word; in >> word;)
                 joined += (joined.empty() ? "" : " ") + word;
             writeFile(dir / kDeviceInfoFileName, joined + "\n");
         },
         6, true, -1, "", ""},
    };
    for (const Case& c : cases) {
        const std::string context = c.what;
        const fs::path info = work.path() / ("info-" + std::to_string(&c - cases));
        const fs::path develop = work.path() / ("develop-" + std::to_string(&c - cases));
        fs::create_directory(info);
        writeWholeRecording(info);
        c.damage(info);
        // Links stay links, and a directory in it a directory.
        fs::copy(info, develop, fs::copy_options::copy_symlinks | fs::copy_options::recursive);

        Launch infoRun = launch(RIG_INFO, {"--json", info.string()});
        infoRun.timeout = std::chrono::seconds(60);
        const ProgramEnd infoEnd = runProgram(infoRun);
        ASSERT_TRUE(infoEnd.exited(c.whole ? 0 : 4)) << context << "\n" << infoEnd.describe();
        const Json facts = Json::parse(infoEnd.out);
        // Every byte read: the same verdict as from headers and sizes.
        Launch checkRun = launch(RIG_INFO, {"--check", "--json", info.string()});
        checkRun.timeout = std::chrono::seconds(60);
        const ProgramEnd checkEnd = runProgram(checkRun);
        ASSERT_TRUE(checkEnd.exited(c.whole ? 0 : 4)) << context << ", --check\n" << checkEnd.describe();
        const Json checked = Json::parse(checkEnd.out);
        for (const char* key : {"frame_sets", "whole", "damaged"})
            EXPECT_EQ(checked.at(key), facts.at(key)) << context << ", --check: " << key << "\n" << checked.dump(1);
        Launch developRun = launch(RIG_DEVELOP, {});
        developRun.workingDirectory = develop;
        developRun.timeout = std::chrono::seconds(120);
        const ProgramEnd developEnd = runProgram(developRun);
        const std::vector<std::string> unusual = unusualLines(developEnd);
        const Json& damaged = facts.at("damaged");

        // What rig_develop did, then rig_info's word on it.
        EXPECT_EQ(developedIn(develop), c.frameSets) << context << "\n" << developEnd.describe();
        EXPECT_EQ(facts.at("frame_sets").get<int64_t>(), c.libraryJudged < 0 ? developedIn(develop) : c.libraryJudged)
            << context << "\n" << facts.dump(1);
        EXPECT_EQ(facts.at("whole").get<bool>(), c.whole) << context << "\n" << facts.dump(1);
        if (facts.at("whole").get<bool>()) {
            EXPECT_TRUE(developEnd.exited(0) && unusual.empty()) << context << "\n" << developEnd.describe();
        }
        std::vector<std::string> said = unusual;
        if (developEnd.exited(4)) {
            // The raw frame file it stopped on, with its reason.
            const std::string refused = lastRead(developEnd);
            EXPECT_TRUE(namesFile(damaged, refused)) << context << "\n" << facts.dump(1);
            ASSERT_FALSE(said.empty()) << context;
            EXPECT_TRUE(anyReasonHas(Json::array({Json{{"reason", said.back()}}}), "reason",
                                     remarkAbout(damaged, refused)))
                << context << "\n" << facts.dump(1);
            said.pop_back();
        }
        if (developEnd.exited(3)) {
            // The image it could not write stops the count there.
            ASSERT_FALSE(said.empty()) << context;
            EXPECT_TRUE(namesFile(damaged, unwritten(said.back()))) << context << ": " << said.back() << "\n"
                                                                    << facts.dump(1);
            said.pop_back();
        }
        for (const std::string& line : said) {
            // The library's own refusal is its judgement, not rig_info's.
            if (line.rfind("Kyvra API Error: ", 0) == 0)
                continue;
            // device_info refused or warned about: damage in the same words.
            EXPECT_TRUE(namesFile(damaged, kDeviceInfoFileName)) << context << "\n" << facts.dump(1);
            EXPECT_TRUE(anyReasonHas(damaged, "reason", line)) << context << ": " << line << "\n" << facts.dump(1);
        }
        if (*c.damageText != '\0') {
            EXPECT_TRUE(anyReasonHas(damaged, "reason", c.damageText)) << context << "\n" << facts.dump(1);
        }
        if (*c.noteAbout != '\0') {
            EXPECT_TRUE(namesFile(facts.at("notes"), c.noteAbout)) << context << "\n" << facts.dump(1);
            EXPECT_FALSE(namesFile(damaged, c.noteAbout)) << context << "\n" << facts.dump(1);
        }
        fs::remove_all(info);
        fs::remove_all(develop);
        fs::remove(work.path() / ("outside-" + info.filename().string() + ".bmp"));
    }
}

// Two sensors whose time stamps never meet in one frame set: the spread is
// unknown, and nothing says the rig has one sensor.
TEST_F(RigInfoAgainstDevelopTest, SpreadTextMatchesTheRig)
{
    writeRecording(work.path(), monoRecording(kSensors), 3);
    std::string stamps = kTimestampsHeaderLine;
    for (int64_t frame = 1; frame <= 3; ++frame)
        stamps += timestampLine({frame, 0, static_cast<int32_t>(frame), static_cast<uint64_t>(frame) * 40000000u});
    writeFile(work.path() / kTimestampsFileName, stamps);
    const ProgramEnd text = runProgram(launch(RIG_INFO, {}));
    ASSERT_TRUE(text.exited(0)) << text.describe();
    EXPECT_NE(text.out.find("sensors:    unknown: no frame set has the time stamps of two sensors"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("one sensor"), std::string::npos) << text.out;
    const ProgramEnd plot = runProgram(launch(RIG_INFO, {"--plot", "timing.png"}));
    EXPECT_TRUE(plot.exited(0)) << plot.describe();
}

} // namespace
