// rig_develop on a long recording: --quiet keeps standard error to what
// matters (one progress line on a terminal), --continue goes on where an
// earlier run stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "develop_expectations.h"
#include "image_integrity.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

bool isProgressLine(const std::string& line)
{
    for (const char* start : {"Processing frame ", "Reading ", "Writing "})
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

// The lines of a run without its per-file lines: what --quiet keeps.
std::vector<std::string> withoutProgress(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (!isProgressLine(line))
            kept.push_back(line);
    return kept;
}

// The device_info text without its last value (a translation): the
// calibration is cut short, which rig_develop warns about and develops.
std::string withoutLastValue(const std::string& text)
{
    const size_t lastEnd = text.find_last_not_of(" \t\n");
    return text.substr(0, text.find_last_of(" \t\n", lastEnd) + 1);
}

// Where a file is and when it was last written, to tell a file left alone
// from one written again under the same name.
struct FileIdentity {
    ino_t inode = 0;
    long long mtimeNs = 0;
    bool operator==(const FileIdentity& other) const
    {
        return inode == other.inode && mtimeNs == other.mtimeNs;
    }
};

std::map<std::string, FileIdentity> identities(const fs::path& dir)
{
    std::map<std::string, FileIdentity> found;
    for (const std::string& name : writtenImages(dir)) {
        struct stat status {};
        if (::lstat((dir / name).c_str(), &status) == 0)
            found[name] = {status.st_ino,
                           static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return found;
}

// The names of the developed images and the panorama of frame set `frame`.
std::vector<std::string> outputsOf(int frame, int sensors)
{
    std::vector<std::string> names;
    for (int sensor = 0; sensor < sensors; ++sensor)
        names.push_back(developedImageFileName(frame, sensor));
    names.push_back(stitchedImageFileName(frame));
    return names;
}

std::string closingLine(int developed, int skipped)
{
    return "Developed " + std::to_string(developed) + " frame sets, skipped " + std::to_string(skipped) +
           " developed before";
}

// What a continued run says when it develops frame sets first .. last of a
// recording of `sensors` that ends there, having skipped first - 1.
std::vector<std::string> continuedLines(int sensors, int first, int last)
{
    std::vector<std::string> lines = progressLines(sensors, last, 0);
    const size_t skippedLines = static_cast<size_t>(first - 1) * static_cast<size_t>(2 * sensors + 2);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skippedLines));
    lines.back() = closingLine(last - first + 1, first - 1);
    return lines;
}

} // namespace

TEST(DevelopQuiet, OnlyTheClosingLineOnACleanRecording)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--quiet"}, {"-q"}, {"--qu"}, {"-q", "-q"}}) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(3), 3);
        const ProgramEnd result = runDevelopWith(dir.path(), args);
        ASSERT_TRUE(result.exited(0)) << args[0] << ": " << result.describe();
        EXPECT_EQ(result.err, "Developed 3 frame sets\n") << args[0];
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_EQ(writtenImages(dir.path()).size(), 3u * 4u) << args[0];
    }
}

// Warnings and errors stay, in the order a run without --quiet gives them.
TEST(DevelopQuiet, WarningsAndErrorsStay)
{
    struct Case {
        const char* what;
        void (*damage)(const fs::path& dir, const TestRecording& recording);
        int status;
        size_t keptLines; // of a run without --quiet
    };
    const Case cases[] = {
        {"a calibration cut short",
         [](const fs::path& dir, const TestRecording& recording) {
             writeFile(dir / kDeviceInfoFileName, withoutLastValue(deviceInfoText(recording)));
         },
         0, 2}, // the warning and the closing line
        {"a damaged raw frame file",
         [](const fs::path& dir, const TestRecording&) { writeFile(dir / rawFrameFileName(2, 1), "BMtorn"); }, 4,
         1}, // the damage
    };
    for (const Case& c : cases) {
        TempDir loud;
        TempDir quiet;
        const TestRecording recording = monoRecording(3);
        for (const TempDir* dir : {&loud, &quiet}) {
            writeRecording(dir->path(), recording, 3);
            c.damage(dir->path(), recording);
        }
        const ProgramEnd full = runDevelop(loud.path());
        const ProgramEnd result = runDevelopWith(quiet.path(), {"--quiet"});
        ASSERT_TRUE(full.exited(c.status)) << c.what << ": " << full.describe();
        ASSERT_TRUE(result.exited(c.status)) << c.what << ": " << result.describe();
        const std::vector<std::string> expected = withoutProgress(full.errLines());
        ASSERT_EQ(expected.size(), c.keptLines) << c.what << ": no warning or error to keep\n" << full.describe();
        EXPECT_EQ(result.errLines(), expected) << c.what;
        EXPECT_EQ(writtenImages(quiet.path()), writtenImages(loud.path())) << c.what;
    }
}

// On a terminal: one line rewritten in place, counting to the frame sets the
// recording holds, and the closing line (or an error) on a line of its own.
TEST(DevelopQuiet, OnATerminalOneProgressLineCountsToTheFrameSetsOfTheRecording)
{
    struct Case {
        const char* what;
        int frameSets;      // written
        int missingFrame;   // of which this one loses sensor 1's raw frame file (0: none)
        int damagedFrame;   // of which this one gets a damaged raw frame file (0: none)
        int expectedTotal;  // M
        std::string ending; // the last line
        int status;
    };
    const Case cases[] = {
        {"a whole recording", 6, 0, 0, 6, "Developed 6 frame sets", 0},
        // Frame sets after the first incomplete one are not counted, as
        // they are not developed.
        {"a recording with a gap", 6, 4, 0, 3, "Developed 3 frame sets", 0},
        // A damaged file is there: its frame set counts, and the error line
        // gets a line of its own.
        {"a damaged raw frame file", 5, 0, 3, 5, "", 4},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), c.frameSets);
        if (c.missingFrame > 0)
            fs::remove(dir / rawFrameFileName(c.missingFrame, 1));
        if (c.damagedFrame > 0)
            writeFile(dir / rawFrameFileName(c.damagedFrame, 0), "BMtorn");
        Launch terminal;
        terminal.standardError = Launch::Stream::Terminal;
        const ProgramEnd result = runDevelopWith(dir.path(), {"--quiet"}, terminal);
        ASSERT_TRUE(result.exited(c.status)) << c.what << ": " << result.describe();

        // The progress text, then one line end, then the last line alone.
        const std::string& err = result.err;
        ASSERT_FALSE(err.empty()) << c.what;
        ASSERT_EQ(err.back(), '\n') << c.what << ": " << err;
        const size_t lastStart = err.rfind('\n', err.size() - 2);
        ASSERT_NE(lastStart, std::string::npos) << c.what << ": no line end after the progress line: " << err;
        const std::string last = err.substr(lastStart + 1, err.size() - lastStart - 2);
        const std::string progress = err.substr(0, lastStart);
        if (!c.ending.empty())
            EXPECT_EQ(last, c.ending) << c.what;
        else
            EXPECT_NE(last.find(rawFrameFileName(c.damagedFrame, 0)), std::string::npos) << c.what << ": " << last;
        EXPECT_EQ(last.find('\r'), std::string::npos) << c.what << ": " << last;
        EXPECT_EQ(progress.find('\n'), std::string::npos) << c.what << ": more than one line: " << progress;
        ASSERT_EQ(progress.rfind("\rframe set 1 of " + std::to_string(c.expectedTotal), 0), 0u)
            << c.what << ": " << progress;
        EXPECT_EQ(progress.find("Processing"), std::string::npos) << c.what;
        EXPECT_EQ(progress.find(" of ", 16), progress.find(" of " + std::to_string(c.expectedTotal), 16))
            << c.what << ": every count is of " << c.expectedTotal << ": " << progress;
    }
}

// Without --quiet a terminal gets the lines it always got, and no progress line.
TEST(DevelopQuiet, WithoutItATerminalGetsEveryLine)
{
    TempDir dir;
    writeRecording(dir.path(), monoRecording(2), 2);
    Launch terminal;
    terminal.standardError = Launch::Stream::Terminal;
    const ProgramEnd result = runDevelopWith(dir.path(), {}, terminal);
    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.errLines(), progressLines(2, 2, 0));
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
}

// A run stopped or undone part-way: --continue skips the frame sets that are
// whole from the first, leaves their files as they are and develops the rest.
TEST(DevelopContinue, DevelopsOnlyWhatWasLeft)
{
    constexpr int kFrameSets = 8;
    constexpr int kSensors = 3;
    struct Case {
        const char* what;
        // Leaves the recording developed up to frame set k - 1 and returns k,
        // the first frame set a continued run develops.
        int (*undo)(const fs::path& dir);
    };
    const Case cases[] = {
        {"the outputs of frame sets 4 on removed",
         [](const fs::path& dir) {
             for (int frame = 4; frame <= kFrameSets; ++frame)
                 for (const std::string& name : outputsOf(frame, kSensors))
                     fs::remove(dir / name);
             return 4;
         }},
        // Frame sets 6 on are whole, but developing goes on at the first
        // frame set that is not.
        {"one panorama of frame set 5 removed",
         [](const fs::path& dir) {
             fs::remove(dir / stitchedImageFileName(5));
             return 5;
         }},
        {"one developed image of frame set 1 removed",
         [](const fs::path& dir) {
             fs::remove(dir / developedImageFileName(1, 2));
             return 1;
         }},
        // What stands under an output's name must be a regular file.
        {"a developed image of frame set 3 replaced by a link",
         [](const fs::path& dir) {
             const fs::path name = dir / developedImageFileName(3, 0);
             fs::rename(name, dir / "kept.bmp");
             fs::create_symlink("kept.bmp", name);
             return 3;
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(kSensors), kFrameSets);
        ASSERT_TRUE(runDevelop(dir.path()).exited(0)) << c.what;
        const int first = c.undo(dir.path());
        const std::map<std::string, FileIdentity> before = identities(dir.path());

        const ProgramEnd result = runDevelopWith(dir.path(), {"--continue"});

        ASSERT_TRUE(result.exited(0)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), continuedLines(kSensors, first, kFrameSets)) << c.what;
        const std::map<std::string, FileIdentity> after = identities(dir.path());
        for (int frame = 1; frame < first; ++frame)
            for (const std::string& name : outputsOf(frame, kSensors)) {
                ASSERT_EQ(before.count(name), 1u) << c.what << ": " << name;
                EXPECT_TRUE(after.at(name) == before.at(name)) << c.what << ": " << name << " was written again";
            }
        for (int frame = first; frame <= kFrameSets; ++frame)
            for (const std::string& name : outputsOf(frame, kSensors)) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << c.what << ": " << name;
                EXPECT_EQ(bmpDefect(dir / name), "") << c.what << ": " << name;
            }
    }
}

TEST(DevelopContinue, AfterAStopSignalDevelopsOnlyWhatWasLeft)
{
    SKIP_UNLESS_REAL_KERNEL();
    constexpr int kFrameSets = 20;
    TempDir dir;
    writeRecording(dir.path(), defaultRigRecording(), kFrameSets);
    const ProgramEnd stopped = developUntilSignal(dir.path(), SIGINT, 3);
    ASSERT_EQ(stopped.signal, SIGINT) << stopped.describe();
    const std::string stopLine = stopped.errLines().back();
    ASSERT_EQ(stopLine.rfind("Stopped after ", 0), 0u) << stopped.describe();
    const int developed = std::stoi(stopLine.substr(14));
    ASSERT_LT(developed, kFrameSets) << "the run was not stopped part-way";
    const std::map<std::string, FileIdentity> before = identities(dir.path());
    ASSERT_EQ(before.size(), static_cast<size_t>(developed) * 6u);

    const ProgramEnd result = runDevelopWith(dir.path(), {"--continue"});

    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.errLines(), continuedLines(5, developed + 1, kFrameSets));
    const std::map<std::string, FileIdentity> after = identities(dir.path());
    EXPECT_EQ(after.size(), static_cast<size_t>(kFrameSets) * 6u);
    for (const auto& [name, identity] : before)
        EXPECT_TRUE(after.at(name) == identity) << name << " was written again";
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

TEST(DevelopContinue, OnAFullyDevelopedRecordingDevelopsNothing)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--continue"}, {"--cont", "-q"}}) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 4);
        ASSERT_TRUE(runDevelop(dir.path()).exited(0));
        const std::map<std::string, FileIdentity> before = identities(dir.path());

        const ProgramEnd result = runDevelopWith(dir.path(), args);

        ASSERT_TRUE(result.exited(0)) << args[0] << ": " << result.describe();
        const bool quiet = args.size() > 1;
        const std::vector<std::string> expected =
            quiet ? std::vector<std::string>{closingLine(0, 4)}
                  : std::vector<std::string>{"Processing frame 5", "Reading " + rawFrameFileName(5, 0), closingLine(0, 4)};
        EXPECT_EQ(result.errLines(), expected) << args[0];
        EXPECT_TRUE(identities(dir.path()) == before) << args[0] << ": a developed file was written again";
    }
}
