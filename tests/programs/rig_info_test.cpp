// rig_info on recordings made by the stand-in: its counts against the
// capture's own closing line, incomplete frame sets, damaged files of every
// kind, the time stamps file missing or broken, its JSON, its plot and
// several directories at once. The reasons for damaged raw frames are those
// of the reader rig_develop uses.
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_support.h"
#include "program_fixture.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The capture's closing line: frame sets, and the missed count when it gives one.
struct ClosingLine {
    int frameSets = -1;
    std::optional<int> missed;
};

ClosingLine closingLineOf(const std::string& err)
{
    ClosingLine closing;
    std::smatch match;
    const std::regex pattern("Captured (\\d+) frame sets(, (\\d+) missed)?\\n");
    if (std::regex_search(err, match, pattern)) {
        closing.frameSets = std::stoi(match[1]);
        if (match[3].matched)
            closing.missed = std::stoi(match[3]);
    }
    return closing;
}

// The capture's "Missed K frame sets before frame N" lines as N -> K.
std::map<int64_t, int64_t> missedLinesOf(const std::string& err)
{
    std::map<int64_t, int64_t> gaps;
    const std::regex pattern("Missed (\\d+) frame sets before frame (\\d+)");
    for (std::sregex_iterator it(err.begin(), err.end(), pattern), end; it != end; ++it)
        gaps[std::stoll((*it)[2])] += std::stoll((*it)[1]);
    return gaps;
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string encoded(const std::string& extension, const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// The remark of `list` (damaged or notes) about `file`, empty when none.
std::string remarkAbout(const Json& list, const std::string& file, const char* key)
{
    for (const Json& remark : list)
        if (remark.at("file") == file)
            return remark.at(key).get<std::string>();
    return "";
}

class RigInfoTest : public ProgramTest {
protected:
    // The two-sensor grey rig under a model rig_develop develops, so that a
    // recording of it is whole.
    std::string monoRig()
    {
        std::string rig = kMonoRigTwoSensors;
        rig.replace(0, rig.find(' '), kDevelopedModel);
        return rigFile("mono", rig);
    }
    static constexpr const char* kDevelopedModel = "vorlin6kq2v418";

    // A recording of the two-sensor grey rig of 64 x 48 in a new directory
    // under the working directory, stopped after frame set `frames`.
    ProgramEnd record(const std::string& name, int frames, std::map<std::string, std::string> env = {})
    {
        env.emplace("MORVEX_SIM_RIGS", monoRig());
        env.emplace("MORVEX_SIM_FPS", "200");
        fs::create_directory(work.path() / name);
        Launch capture = launch(RIG_CAPTURE, {}, std::move(env));
        capture.workingDirectory = work.path() / name;
        ProgramEnd end = captureUntilFrame(capture, frames);
        EXPECT_TRUE(end.exited(0)) << end.describe();
        return end;
    }

    ProgramEnd info(std::vector<std::string> args)
    {
        Launch run = launch(RIG_INFO, std::move(args));
        run.timeout = std::chrono::seconds(60);
        return runProgram(run);
    }

    // rig_info --json on one directory, parsed; `exitCode` is what it must end with.
    Json infoJson(const std::string& directory, int exitCode, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(directory);
        const ProgramEnd end = info(args);
        EXPECT_TRUE(end.exited(exitCode)) << end.describe();
        return Json::parse(end.out);
    }
};

TEST_F(RigInfoTest, FrameSetsAndMissedEqualTheCapturesClosingLine)
{
    SKIP_UNLESS_REAL_KERNEL();
    struct Case {
        const char* index; // MORVEX_SIM_INDEX
        const char* drop;  // MORVEX_SIM_DROP
    };
    const Case cases[] = {
        {"", ""},
        {"", "3,6-8"},
        {"100+sensor", "3,6-7"},
        // A gap in the first step is told only once the finer step shows.
        {"", "2,4,6,8"},
        // An index kept at 0 tells nothing: the capture gives no count.
        {"0", "3"},
    };
    for (const Case& c : cases) {
        const std::string context = std::string("index '") + c.index + "', drop '" + c.drop + "'";
        const std::string name = "rec" + std::to_string(&c - cases);
        const ProgramEnd capture = record(name, 10, {{"MORVEX_SIM_INDEX", c.index}, {"MORVEX_SIM_DROP", c.drop}});
        const ClosingLine closing = closingLineOf(capture.err);
        ASSERT_GE(closing.frameSets, 10) << context << "\n" << capture.err;

        const Json facts = infoJson(name, 0);
        EXPECT_EQ(facts.at("frame_sets"), closing.frameSets) << context;
        EXPECT_EQ(facts.at("first_frame"), 1) << context;
        EXPECT_EQ(facts.at("last_frame"), closing.frameSets) << context;
        EXPECT_TRUE(facts.at("incomplete").empty()) << context;
        EXPECT_TRUE(facts.at("damaged").empty()) << facts.dump(1);
        if (!closing.missed) {
            EXPECT_TRUE(facts.at("missed").is_null()) << context;
            EXPECT_TRUE(facts.at("gaps").is_null()) << context;
            continue;
        }
        EXPECT_EQ(facts.at("missed"), *closing.missed) << context;
        // The same gaps as the capture's "Missed" lines, largest first.
        std::map<int64_t, int64_t> gaps;
        int64_t previous = INT64_MAX;
        for (const Json& gap : facts.at("gaps")) {
            gaps[gap.at("before_frame").get<int64_t>()] += gap.at("missed").get<int64_t>();
            EXPECT_LE(gap.at("missed").get<int64_t>(), previous) << context;
            previous = gap.at("missed").get<int64_t>();
        }
        if (facts.at("gaps").size() < 10) {
            EXPECT_EQ(gaps, missedLinesOf(capture.err)) << context;
        }

        // The text says the same.
        const ProgramEnd text = info({name});
        EXPECT_TRUE(text.exited(0)) << text.describe();
        EXPECT_NE(text.out.find("missed:     " + std::to_string(*closing.missed)), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(std::to_string(closing.frameSets) + " complete"), std::string::npos) << text.out;
    }
}

TEST_F(RigInfoTest, JsonHasEveryKeyAndNoNumberThatIsNotFinite)
{
    SKIP_UNLESS_REAL_KERNEL();
    const ProgramEnd capture = record("rec", 6, {{"MORVEX_SIM_DROP", "4"}});
    const ClosingLine closing = closingLineOf(capture.err);
    ASSERT_TRUE(closing.missed) << capture.err;
    const ProgramEnd end = info({"--json", "rec"});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    // JSON has no NaN or Infinity; a number too large for a double would
    // parse as one that is not finite.
    for (const char* word : {"NaN", "nan", "Infinity", "inf"})
        EXPECT_FALSE(std::regex_search(end.out, std::regex(std::string("[:\\[,]\\s*-?") + word)))
            << word << "\n" << end.out;
    const Json facts = Json::parse(end.out);
    ASSERT_TRUE(facts.is_object());
    const std::vector<std::string> keys = {
        "directory", "error", "whole", "checked", "being_recorded", "model", "second_id", "sensors", "width",
        "height", "colour", "frame_sets", "first_frame", "last_frame", "incomplete", "start_ns", "duration_s",
        "rate_fps", "interval_ms", "missed", "gaps", "sync_spread_us", "raw_files", "raw_bytes", "developed",
        "stitched", "leftovers", "damaged", "notes"};
    for (const std::string& key : keys)
        EXPECT_TRUE(facts.contains(key)) << key;
    for (const auto& item : facts.items())
        EXPECT_NE(std::find(keys.begin(), keys.end(), item.key()), keys.end()) << "a key not named here: " << item.key();
    EXPECT_EQ(facts.size(), keys.size()) << facts.dump(1);
    size_t numbers = 0;
    std::function<void(const Json&, const std::string&)> everyNumberFinite = [&](const Json& value,
                                                                               const std::string& where) {
        if (value.is_number()) {
            ++numbers;
            EXPECT_TRUE(std::isfinite(value.get<double>())) << where << " = " << value.dump();
        }
        if (value.is_structured())
            for (const auto& item : value.items())
                everyNumberFinite(item.value(), where + "/" + item.key());
    };
    everyNumberFinite(facts, "");
    EXPECT_GE(numbers, 15u) << facts.dump(1);
    EXPECT_TRUE(facts.at("error").is_null());
    EXPECT_EQ(facts.at("whole"), true);
    EXPECT_EQ(facts.at("checked"), false);
    EXPECT_EQ(facts.at("being_recorded"), false);
    EXPECT_EQ(facts.at("raw_files"), 2 * facts.at("frame_sets").get<int>());
    EXPECT_TRUE(facts.at("start_ns").is_number_unsigned()) << facts.dump(1);
    for (const char* key : {"median", "max", "max_before_frame"})
        EXPECT_TRUE(facts.at("interval_ms").contains(key)) << key;
    for (const char* key : {"median", "max", "max_frame"})
        EXPECT_TRUE(facts.at("sync_spread_us").contains(key)) << key;
    for (const Json& gap : facts.at("gaps")) {
        EXPECT_TRUE(gap.contains("before_frame")) << gap.dump();
        EXPECT_TRUE(gap.contains("missed")) << gap.dump();
    }
    EXPECT_EQ(facts.at("directory"), "rec");
    EXPECT_EQ(facts.at("sensors"), 2);
    EXPECT_EQ(facts.at("width"), 64);
    EXPECT_EQ(facts.at("height"), 48);
    EXPECT_EQ(facts.at("model"), kDevelopedModel);
    EXPECT_EQ(facts.at("colour"), false);
    // 200 frame sets a second: every interval is 5 ms times one more than
    // the frame sets missed before it (the one dropped, and any the capture
    // did not keep up with, as on a slow or emulated machine).
    const std::map<int64_t, int64_t> gaps = missedLinesOf(capture.err);
    ASSERT_FALSE(gaps.empty()) << capture.err; // frame set 4 of the device is dropped
    int64_t largestGap = 0;
    for (const auto& gap : gaps)
        largestGap = std::max(largestGap, gap.second);
    EXPECT_NEAR(facts.at("interval_ms").at("max").get<double>(), 5.0 * static_cast<double>(largestGap + 1), 1e-9);
    EXPECT_GE(facts.at("interval_ms").at("median").get<double>(), 5.0);
    const double duration = facts.at("duration_s").get<double>();
    const int frameSets = facts.at("frame_sets").get<int>();
    EXPECT_EQ(frameSets, closing.frameSets);
    EXPECT_EQ(facts.at("missed"), *closing.missed);
    EXPECT_NEAR(duration, (frameSets - 1 + *closing.missed) * 0.005, 1e-9);
    EXPECT_NEAR(facts.at("rate_fps").get<double>(), (frameSets - 1) / duration, 1e-6);
    EXPECT_EQ(facts.at("sync_spread_us").at("median"), 0.0);
    EXPECT_EQ(facts.at("raw_bytes").get<uint64_t>(), 2u * frameSets * fs::file_size(work.path() / "rec" / "Frame-000001-RAW_IMAGE0.bmp"));
    EXPECT_EQ(facts.at("developed"), 0);
    EXPECT_EQ(facts.at("stitched"), 0);
    std::map<int64_t, int64_t> listed;
    for (const Json& gap : facts.at("gaps"))
        listed[gap.at("before_frame").get<int64_t>()] += gap.at("missed").get<int64_t>();
    if (facts.at("gaps").size() < 10) {
        EXPECT_EQ(listed, gaps) << facts.dump(1);
    }
}

TEST_F(RigInfoTest, IncompleteFrameSetsAtTheEndAreAKillInTheMiddleDamage)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 4);
    const fs::path rec = work.path() / "rec";
    // What a kill leaves: the last frame set's second file only under its
    // temporary name, and a torn last line of timestamps.csv.
    const std::string last = rawFrameFileName(4, 1);
    fs::rename(rec / last, rec / (last + ".partial-Ab12Cd"));
    for (int frame = 5;; ++frame) {
        const fs::path later = rec / rawFrameFileName(frame, 0);
        if (!fs::exists(later))
            break;
        fs::remove(later);
        fs::remove(rec / rawFrameFileName(frame, 1));
    }
    // The capture gives a file its line once it has its name: the lines of
    // the files above go too, and the last one is torn.
    std::string kept;
    std::istringstream lines(readBytes(rec / "timestamps.csv"));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        const std::string frame = line.substr(0, comma);
        const std::string sensor = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
        const bool named = frame == "frame" || fs::exists(rec / rawFrameFileName(std::stoll(frame), std::stoi(sensor)));
        if (named)
            kept += line + "\n";
    }
    writeBytes(rec / "timestamps.csv", kept + "4,1,4");

    Json facts = infoJson("rec", 0);
    EXPECT_EQ(facts.at("frame_sets"), 3);
    EXPECT_EQ(facts.at("incomplete"), Json::parse(R"([{"frame": 4, "sensors_present": [0], "at_end": true}])"));
    EXPECT_EQ(facts.at("leftovers"), Json::array({last + ".partial-Ab12Cd"}));
    EXPECT_TRUE(facts.at("damaged").empty()) << facts.dump(1);
    const ProgramEnd text = info({"rec"});
    EXPECT_TRUE(text.exited(0)) << text.describe();
    EXPECT_NE(text.out.find("what a capture that was killed leaves"), std::string::npos) << text.out;

    // One frame set in the middle incomplete: rig_develop stops there.
    fs::remove(rec / rawFrameFileName(2, 1));
    facts = infoJson("rec", 4);
    // The frame sets rig_develop develops: 1 only, though 3 is complete.
    EXPECT_EQ(facts.at("frame_sets"), 1);
    EXPECT_EQ(facts.at("incomplete").at(0), Json::parse(R"({"frame": 2, "sensors_present": [0], "at_end": false})"));
    EXPECT_NE(remarkAbout(facts.at("damaged"), rawFrameFileName(2, 1), "reason").find("frame set 2"), std::string::npos)
        << facts.dump(1);
}

// Killed for real at random moments: never damage, at most incomplete frame
// sets at the end and temporary files.
TEST_F(RigInfoTest, KilledCaptureLeavesAWholeRecording)
{
    Launch capture = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", monoRig()}, {"MORVEX_SIM_FPS", "200"}});
    forEachKilledCapture(capture, work.path(), 4, 60, [this](const fs::path& directory, const std::string& context) {
        const ProgramEnd end = info({"--json", directory.string()});
        const Json facts = Json::parse(end.out);
        // "Captured frame: 1" comes before its files are written, so a kill
        // right after it may leave raw frame files but no complete frame
        // set at all: rig_develop then develops nothing, and that is the
        // one damage there may be, named once.
        if (facts.at("frame_sets") == 0 && facts.at("raw_files") != 0) {
            ASSERT_TRUE(end.exited(4)) << context << "\n" << end.describe();
            ASSERT_EQ(facts.at("damaged").size(), 1u) << context << facts.dump(1);
            EXPECT_NE(facts.at("damaged").at(0).at("reason").get<std::string>().find("rig_develop develops nothing"),
                      std::string::npos)
                << context << facts.dump(1);
            return;
        }
        ASSERT_TRUE(end.exited(0)) << context << "\n" << end.describe();
        EXPECT_TRUE(facts.at("damaged").empty()) << context << facts.dump(1);
        for (const Json& incomplete : facts.at("incomplete"))
            EXPECT_TRUE(incomplete.at("at_end").get<bool>()) << context << facts.dump(1);
    });
}

TEST_F(RigInfoTest, DamagedFilesAreNamedWithRigDevelopsReasons)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("base", 3);
    const fs::path base = work.path() / "base";
    // The reasons the reader finds in the bytes themselves: a recording
    // without checksums, as captures made before they wrote them (with its
    // line, a changed file is damage for its checksum first).
    fs::remove(base / kChecksumsFileName);
    const std::string victim = rawFrameFileName(2, 1);
    const std::string whole = readBytes(base / victim);
    cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(90));
    struct Case {
        const char* what;
        std::string bytes;    // put under the victim's name
        const char* reason;   // of the damage; empty when there is none
        const char* note;     // part of the note; empty when there is none
    };
    const Case cases[] = {
        {"truncated", whole.substr(0, whole.size() - 100), "it is not a whole image", ""},
        {"padded", whole + std::string(5000, '\0'), "it has 5000 bytes more than its BMP header says", ""},
        {"wrong size", encoded(".bmp", cv::Mat(48, 32, CV_8UC1, cv::Scalar(1))),
         "it is 32 x 48; the rig's sensors are 64 x 48", ""},
        {"wrong depth", encoded(".bmp", cv::Mat(48, 64, CV_8UC4, cv::Scalar(1, 2, 3, 4))),
         "it is a 32-bit BMP; this reader takes 8-bit grey and 24-bit colour", ""},
        {"text", "frame 2 of sensor 1 was here\n", "it is not a whole image", ""},
        {"grey PNG", encoded(".png", grey), "", "it is a PNG image"},
        {"colour BMP", encoded(".bmp", cv::Mat(48, 64, CV_8UC3, cv::Scalar(9, 9, 9))), "", "24-bit colour BMP"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("case-") + std::to_string(&c - cases);
        const fs::path rec = work.path() / name;
        fs::copy(base, rec);
        writeBytes(rec / victim, c.bytes);
        const bool damaged = *c.reason != '\0';
        // What rig_develop does with a copy: it stops on the victim with the
        // same reason, or develops everything.
        const fs::path copy = work.path() / (name + "-developed");
        fs::copy(rec, copy);
        Launch develop = launch(RIG_DEVELOP, {});
        develop.workingDirectory = copy;
        develop.timeout = std::chrono::seconds(120);
        const ProgramEnd developed = runProgram(develop);
        if (damaged) {
            EXPECT_TRUE(developed.exited(4)) << c.what << "\n" << developed.describe();
            const std::vector<std::string> lines = developed.errLines();
            ASSERT_FALSE(lines.empty()) << c.what;
            EXPECT_NE(lines.back().find(victim), std::string::npos) << c.what << ": " << lines.back();
            EXPECT_NE(lines.back().find(std::string(c.reason).substr(2)), std::string::npos)
                << c.what << ": " << lines.back();
        } else {
            EXPECT_TRUE(developed.exited(0)) << c.what << "\n" << developed.describe();
        }
        fs::remove_all(copy);
        for (const bool check : {false, true}) {
            const std::string context = std::string(c.what) + (check ? ", --check" : ", summary");
            const Json facts = infoJson(name, damaged ? 4 : 0, check ? std::vector<std::string>{"--check"}
                                                                     : std::vector<std::string>{});
            EXPECT_EQ(facts.at("checked"), check) << context;
            EXPECT_EQ(remarkAbout(facts.at("damaged"), victim, "reason"), c.reason) << context << facts.dump(1);
            EXPECT_EQ(facts.at("damaged").size(), damaged ? 1u : 0u) << context << facts.dump(1);
            const std::string note = remarkAbout(facts.at("notes"), victim, "note");
            if (*c.note != '\0')
                EXPECT_NE(note.find(c.note), std::string::npos) << context << facts.dump(1);
            else
                EXPECT_EQ(note, "") << context;
        }
    }
}

// Where xxh128sum is, or empty when it is not installed.
std::string xxh128sumPath()
{
    for (const char* directory : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const fs::path candidate = fs::path(directory) / "xxh128sum";
        if (fs::exists(candidate))
            return candidate.string();
    }
    return {};
}

TEST_F(RigInfoTest, AFreshRecordingPassesTheStandardChecksumTool)
{
    const std::string tool = xxh128sumPath();
    if (tool.empty())
        GTEST_SKIP() << "xxh128sum is not installed (Debian package xxhash)";
    record("rec", 3);
    const fs::path rec = work.path() / "rec";
    // Run as it is, not through a launcher: the tool is this machine's own.
    const std::string command = "cd '" + rec.string() + "' && '" + tool + "' --quiet -c " + kChecksumsFileName;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // It checked every file: device_info and each raw frame file has a line.
    EXPECT_EQ(checksumProblemsIn(rec, true), std::vector<std::string>{});
    // And it sees one changed byte.
    std::string bytes = readBytes(rec / rawFrameFileName(1, 0));
    bytes[bytes.size() / 2] ^= 1;
    writeBytes(rec / rawFrameFileName(1, 0), bytes);
    EXPECT_NE(std::system((command + " 2>/dev/null >/dev/null").c_str()), 0);
}

TEST_F(RigInfoTest, OneFlippedByteIsDamageForItsChecksum)
{
    record("rec", 3);
    const fs::path rec = work.path() / "rec";
    const std::string victim = rawFrameFileName(2, 1);
    EXPECT_TRUE(info({"--check", "rec"}).exited(0));
    // A pixel changed: the file is still an image of the rig's size, which
    // only its checksum tells from the one the capture wrote.
    std::string bytes = readBytes(rec / victim);
    bytes[bytes.size() - 100] ^= 0x10;
    writeBytes(rec / victim, bytes);

    const ProgramEnd checked = info({"--check", "rec"});
    EXPECT_TRUE(checked.exited(4)) << checked.describe();
    EXPECT_NE(checked.out.find(victim + ": " + kChecksumMismatchReason), std::string::npos) << checked.out;
    const Json facts = infoJson("rec", 4, {"--check"});
    EXPECT_EQ(remarkAbout(facts.at("damaged"), victim, "reason"), kChecksumMismatchReason) << facts.dump(1);
    EXPECT_EQ(facts.at("damaged").size(), 1u) << facts.dump(1);
    EXPECT_EQ(facts.at("frame_sets"), 1) << "frame set 2 is where rig_develop stops";

    // rig_develop stops there too, after frame set 1, with the same reason.
    const fs::path copy = work.path() / "developed";
    fs::copy(rec, copy);
    Launch develop = launch(RIG_DEVELOP, {});
    develop.workingDirectory = copy;
    develop.timeout = std::chrono::seconds(120);
    const ProgramEnd developed = runProgram(develop);
    EXPECT_TRUE(developed.exited(4)) << developed.describe();
    const std::vector<std::string> lines = developed.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Damaged raw frame file " + victim + ": " + kChecksumMismatchReason);
    EXPECT_TRUE(fs::exists(copy / stitchedImageFileName(1)));
    EXPECT_FALSE(fs::exists(copy / developedImageFileName(2, 1)));

    // Without checksums.xxh128 the same bytes are a whole image: checked as
    // before, with a note that there are no checksums.
    fs::remove(rec / kChecksumsFileName);
    const Json unchecked = infoJson("rec", 0, {"--check"});
    EXPECT_EQ(unchecked.at("damaged").size(), 0u) << unchecked.dump(1);
    EXPECT_NE(remarkAbout(unchecked.at("notes"), kChecksumsFileName, "note").find("there is none"), std::string::npos)
        << unchecked.dump(1);
}

TEST_F(RigInfoTest, AFifoAndALinkUnderAFrameNameAreDamageAndNothingHangs)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 3);
    const fs::path rec = work.path() / "rec";
    // A copy of another frame put back below differs from its checksum.
    fs::remove(rec / kChecksumsFileName);
    fs::remove(rec / rawFrameFileName(1, 1));
    ASSERT_EQ(::mkfifo((rec / rawFrameFileName(1, 1)).c_str(), 0644), 0);
    fs::remove(rec / rawFrameFileName(2, 0));
    fs::create_symlink(rec / rawFrameFileName(3, 0), rec / rawFrameFileName(2, 0));
    for (const bool check : {false, true}) {
        const Json facts = infoJson("rec", 4, check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        EXPECT_EQ(remarkAbout(facts.at("damaged"), rawFrameFileName(1, 1), "reason"),
                  "it is a FIFO, not a regular file");
        EXPECT_EQ(remarkAbout(facts.at("damaged"), rawFrameFileName(2, 0), "reason"),
                  "it is a symbolic link, not a regular file");
        EXPECT_EQ(facts.at("damaged").size(), 2u) << facts.dump(1);
        EXPECT_EQ(facts.at("frame_sets"), 0) << facts.dump(1);
    }
    // rig_develop takes neither: it stops at the FIFO of frame set 1, and
    // with the FIFO gone, at the link of frame set 2.
    for (const int frameSet : {1, 2}) {
        if (frameSet == 2) {
            fs::remove(rec / rawFrameFileName(1, 1));
            fs::copy_file(rec / rawFrameFileName(1, 0), rec / rawFrameFileName(1, 1));
        }
        Launch develop = launch(RIG_DEVELOP, {});
        develop.workingDirectory = rec;
        develop.timeout = std::chrono::seconds(120);
        const ProgramEnd end = runProgram(develop);
        EXPECT_TRUE(end.exited(4)) << end.describe();
        const std::vector<std::string> lines = end.errLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), frameSet == 1 ? "Damaged raw frame file " + rawFrameFileName(1, 1) +
                                                    ": it is a FIFO, not a regular file"
                                              : "Damaged raw frame file " + rawFrameFileName(2, 0) +
                                                    ": it is a symbolic link, not a regular file");
    }
}

TEST_F(RigInfoTest, TimestampsMissingTornOrOutOfOrder)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 6);
    const fs::path rec = work.path() / "rec";
    const Json intact = infoJson("rec", 0);
    const std::string stamps = readBytes(rec / "timestamps.csv");

    // Torn at the end: the torn line is ignored.
    writeBytes(rec / "timestamps.csv", stamps + "7,0,7,35");
    Json facts = infoJson("rec", 0);
    for (const char* key : {"duration_s", "rate_fps", "missed", "gaps", "interval_ms", "sync_spread_us"})
        EXPECT_EQ(facts.at(key), intact.at(key)) << key;
    // No note beyond the intact recording's (its rig model, which
    // rig_develop does not develop).
    EXPECT_EQ(facts.at("notes"), intact.at("notes")) << facts.dump(1);
    EXPECT_EQ(remarkAbout(facts.at("notes"), "timestamps.csv", "note"), "") << facts.dump(1);

    // Out of order: the lines of frame sets 2 and 3 swapped, and sensor 0's
    // time of frame set 4 set back before frame set 3's.
    std::vector<std::string> lines;
    std::istringstream in(stamps);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 13u);
    std::swap(lines[3], lines[5]);
    std::swap(lines[4], lines[6]);
    ASSERT_EQ(lines[7].rfind("4,0,", 0), 0u) << lines[7];
    lines[7] = lines[7].substr(0, lines[7].rfind(',')) + ",1"; // time 1 ns, index kept
    std::string shuffled;
    for (const std::string& line : lines)
        shuffled += line + "\n";
    writeBytes(rec / "timestamps.csv", shuffled);
    facts = infoJson("rec", 0);
    EXPECT_NE(remarkAbout(facts.at("notes"), "timestamps.csv", "note").find("goes back 1 time, first at frame set 4"),
              std::string::npos)
        << facts.dump(1);
    EXPECT_EQ(facts.at("missed"), intact.at("missed"));
    EXPECT_EQ(facts.at("duration_s"), intact.at("duration_s"));

    // Missing: no damage, and times and misses unknown.
    fs::remove(rec / "timestamps.csv");
    facts = infoJson("rec", 0);
    for (const char* key : {"duration_s", "rate_fps", "missed", "gaps", "sync_spread_us", "start_ns"})
        EXPECT_TRUE(facts.at(key).is_null()) << key;
    EXPECT_EQ(facts.at("frame_sets"), intact.at("frame_sets"));
    EXPECT_NE(remarkAbout(facts.at("notes"), "timestamps.csv", "note").find("unknown"), std::string::npos);
    const ProgramEnd text = info({"rec"});
    EXPECT_TRUE(text.exited(0)) << text.describe();
    EXPECT_NE(text.out.find("time:       unknown"), std::string::npos) << text.out;
}

TEST_F(RigInfoTest, PlotIsAPngOfTheStatedSize)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 6, {{"MORVEX_SIM_DROP", "3"}});
    const ProgramEnd end = info({"--plot", "timing.png", "rec"});
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::string bytes = readBytes(work.path() / "timing.png");
    ASSERT_EQ(bytes.substr(0, 4), "\x89PNG");
    const cv::Mat plot = cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    EXPECT_GE(plot.cols, 800);
    EXPECT_GE(plot.rows, 400);
    // Something is drawn in red: the missed frame set.
    cv::Mat red;
    cv::inRange(plot, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
    EXPECT_GT(cv::countNonZero(red), 50);

    // A name that is no PNG is a usage error; one that cannot be written is status 3.
    EXPECT_TRUE(info({"--plot", "timing.jpg", "rec"}).exited(2));
    const ProgramEnd unwritable = info({"--plot", "no/such/dir/timing.png", "rec"});
    EXPECT_TRUE(unwritable.exited(3)) << unwritable.describe();
    EXPECT_EQ(linesOf(unwritable.err).size(), 1u) << unwritable.err;
}

TEST_F(RigInfoTest, SeveralDirectoriesOneNotARecording)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("a", 3);
    record("b", 3);
    fs::create_directory(work.path() / "empty");
    ProgramEnd end = info({"--json", "a", "empty", "b"});
    EXPECT_TRUE(end.exited(1)) << end.describe();
    EXPECT_EQ(linesOf(end.err), std::vector<std::string>{"empty is not a recording: it has no device_info"});
    const Json all = Json::parse(end.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].at("directory"), "a");
    EXPECT_TRUE(all[0].at("error").is_null());
    EXPECT_EQ(all[1].at("error"), "empty is not a recording: it has no device_info");
    EXPECT_EQ(all[2].at("frame_sets"), all[2].at("last_frame"));

    // Text: both recordings reported; 1 wins over the damage of b.
    fs::remove(work.path() / "b" / rawFrameFileName(1, 0));
    end = info({"a", "empty", "b", "missing"});
    EXPECT_TRUE(end.exited(1)) << end.describe();
    EXPECT_NE(end.out.find("Recording a\n"), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("Recording b\n"), std::string::npos) << end.out;
    EXPECT_EQ(linesOf(end.err).size(), 2u) << end.err;
    EXPECT_NE(end.err.find("Cannot read missing: No such file or directory"), std::string::npos) << end.err;
    EXPECT_TRUE(info({"b"}).exited(4));
    EXPECT_TRUE(info({"--bogus"}).exited(2));
}

TEST_F(RigInfoTest, TimesWithoutAUsableLineAreUnknownAndUnreadableLinesAreNamed)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 4);
    const fs::path rec = work.path() / "rec";
    const Json intact = infoJson("rec", 0);
    const std::string stamps = readBytes(rec / "timestamps.csv");
    const char* const timeKeys[] = {"start_ns", "duration_s", "rate_fps", "interval_ms", "missed", "gaps",
                                    "sync_spread_us"};

    struct Case {
        const char* what;
        std::string content;
        const char* note; // a part of a note on timestamps.csv
    };
    const std::string header = kTimestampsHeaderLine;
    const Case cases[] = {
        {"its header alone", header, "it has no line after its header: times and missed frame sets are unknown"},
        {"no line that can be read", header + "1,0,1,nan\n-1,0,1,40\n", "2 lines cannot be read"},
        {"no line of the rig's sensors", header + "1,7,1,40\n", "none of its lines is usable"},
    };
    for (const Case& c : cases) {
        writeBytes(rec / "timestamps.csv", c.content);
        const Json facts = infoJson("rec", 0);
        for (const char* key : timeKeys)
            EXPECT_TRUE(facts.at(key).is_null()) << c.what << ": " << key << " " << facts.dump(1);
        // What is unknown, and why.
        std::string notes;
        for (const Json& note : facts.at("notes"))
            if (note.at("file") == "timestamps.csv")
                notes += note.at("note").get<std::string>() + "\n";
        EXPECT_NE(notes.find(": times and missed frame sets are unknown\n"), std::string::npos) << c.what << notes;
        EXPECT_NE(notes.find(c.note), std::string::npos) << c.what << notes;
        const ProgramEnd text = info({"rec"});
        EXPECT_TRUE(text.exited(0)) << text.describe();
        EXPECT_NE(text.out.find("time:       unknown"), std::string::npos) << c.what << "\n" << text.out;
        EXPECT_EQ(text.out.find("start 0.0"), std::string::npos) << c.what << "\n" << text.out;
    }

    // Lines that cannot be read among good ones: counted, the first named by
    // its line number (the header is line 1), the times still told.
    std::vector<std::string> lines = linesOf(stamps);
    ASSERT_GE(lines.size(), 9u);
    lines.insert(lines.begin() + 3, "2,0,3,18446744073709551616");  // beyond 64 bits: line 4
    lines.insert(lines.begin() + 6, "2,1,3,40,40");                  // a field too many
    lines.insert(lines.begin() + 7, "-2,0,3,40");                    // negative
    lines.insert(lines.begin() + 8, "2,0,3,nan");
    std::string spoilt;
    for (const std::string& line : lines)
        spoilt += line + "\n";
    writeBytes(rec / "timestamps.csv", spoilt);
    const Json facts = infoJson("rec", 0);
    EXPECT_EQ(remarkAbout(facts.at("notes"), "timestamps.csv", "note"),
              "4 lines cannot be read as frame,sensor,index,time_ns and are left out; the first is line 4")
        << facts.dump(1);
    for (const char* key : timeKeys)
        EXPECT_EQ(facts.at(key), intact.at(key)) << key;
}

// Frame numbers beyond what a double tells apart, and the largest of 64
// bits: the plot is drawn at once (its tick loop once added 1 to a double
// that no longer changed).
TEST_F(RigInfoTest, PlotOfFrameNumbersBeyondTwoToTheFiftyThreeIsDrawn)
{
    SKIP_UNLESS_REAL_KERNEL();
    record("rec", 2);
    const fs::path rec = work.path() / "rec";
    const std::string header = kTimestampsHeaderLine;
    struct Case {
        const char* what;
        std::string lines;
    };
    const Case cases[] = {
        {"2^53 + 1", "9007199254740993,0,1,40\n9007199254740993,1,1,41\n9007199254740994,0,2,80\n"
                     "9007199254740994,1,2,80\n"},
        {"2^64 - 1", "18446744073709551615,0,1,40\n18446744073709551615,1,1,40\n"},
        {"2^63 - 1", "1,0,1,0\n1,1,1,18446744073709551615\n9223372036854775807,0,2,18446744073709551615\n"
                     "9223372036854775807,1,2,0\n"},
    };
    for (const Case& c : cases) {
        writeBytes(rec / "timestamps.csv", header + c.lines);
        fs::remove(work.path() / "timing.png");
        const ProgramEnd end = info({"--plot", "timing.png", "rec"});
        // Lines of frame sets whose files are not there are damage of their
        // own; the plot is drawn all the same.
        EXPECT_TRUE(end.exited(0) || (end.exited(4) && end.out.find("whose files are missing") != std::string::npos))
            << c.what << "\n" << end.describe();
        const std::string bytes = readBytes(work.path() / "timing.png");
        EXPECT_EQ(bytes.substr(0, 4), "\x89PNG") << c.what;
    }
}

// A capture writing fast while rig_info looks into its directory again and
// again, with and without --check: the frame sets still being written and
// the capture's temporary files are neither damage nor leftovers, and the
// report says that the recording is being recorded.
TEST_F(RigInfoTest, ARecordingBeingWrittenIsNoDamageAndSaysSo)
{
    SKIP_UNLESS_REAL_KERNEL();
    fs::create_directory(work.path() / "live");
    Launch capture = launch(RIG_CAPTURE, {}, {{"MORVEX_SIM_RIGS", monoRig()}, {"MORVEX_SIM_FPS", "500"}});
    capture.workingDirectory = work.path() / "live";
    RunningProgram running(capture);
    ASSERT_TRUE(running.waitForErr("Captured frame: 20\n")) << running.err();
    for (int run = 0; run < 4; ++run) {
        const bool check = run % 2 == 1;
        const std::string context = "run " + std::to_string(run) + (check ? ", --check" : "");
        const Json facts = infoJson("live", 0, check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        EXPECT_EQ(facts.at("being_recorded"), true) << context;
        EXPECT_TRUE(facts.at("damaged").empty()) << context << facts.dump(1);
        EXPECT_TRUE(facts.at("leftovers").empty()) << context << facts.dump(1);
        for (const Json& incomplete : facts.at("incomplete"))
            EXPECT_TRUE(incomplete.at("at_end").get<bool>()) << context << facts.dump(1);
        EXPECT_GE(facts.at("frame_sets").get<int64_t>(), 19) << context;
        const ProgramEnd text = info(check ? std::vector<std::string>{"--check", "live"} : std::vector<std::string>{"live"});
        EXPECT_TRUE(text.exited(0)) << context << "\n" << text.describe();
        EXPECT_NE(text.out.find("  state:      being recorded"), std::string::npos) << context << "\n" << text.out;
    }
    // Damage in the frame sets the capture has finished is told as ever.
    const std::string victim = rawFrameFileName(3, 1);
    fs::resize_file(work.path() / "live" / victim, 100);
    Json facts = infoJson("live", 4);
    EXPECT_EQ(facts.at("being_recorded"), true);
    EXPECT_EQ(remarkAbout(facts.at("damaged"), victim, "reason"), "it is not a whole image") << facts.dump(1);
    EXPECT_EQ(facts.at("damaged").size(), 1u) << facts.dump(1);

    running.sendSignal(SIGINT);
    const ProgramEnd end = running.wait();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    facts = infoJson("live", 4);
    EXPECT_EQ(facts.at("being_recorded"), false);
    EXPECT_EQ(facts.at("last_frame"), capturedFrameSets(end.err));
    const ProgramEnd text = info({"live"});
    EXPECT_EQ(text.out.find("being recorded"), std::string::npos) << text.out;
}

} // namespace
