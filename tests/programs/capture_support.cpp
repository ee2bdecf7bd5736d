/*
 * Launches capture programs and reads back what they leave behind: file names, file contents and
 * standard error lines. Names and messages are matched by two small helpers that share a position
 * `at`, chained with && so that the first mismatch ends the match. The directory functions scan
 * the disk afresh on each call. Those that launch a program wait for its "Captured frame: " line
 * before they send a signal, so the signal comes after known progress.
 */
#include "capture_support.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <chrono>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "files/file_digest.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"

namespace {

// The digits of `text` from `at` on, at least `minDigits` of them; `at`
// moves past them. Without std::regex: GCC 12 warns falsely inside it in
// the sanitizer build.
bool takeDigits(const std::string& text, size_t& at, size_t minDigits, int& value)
{
    const size_t start = at;
    // The cast matters: std::isdigit is undefined for a negative char, as bytes above 127 are
    // where char is signed.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
        ++at;
    // Nine digits, at most 999999999, fit an int, so std::stoi cannot throw. `at` stays behind the
    // digits even on failure, so a caller must give up on the text then.
    if (at - start < minDigits || at - start > 9)
        return false;
    value = std::stoi(text.substr(start, at - start));
    return true;
}

bool takeText(const std::string& text, size_t& at, const std::string& expected)
{
    // `at` may equal the size, where compare sees an empty rest; beyond it compare would throw. It
    // only moves past matched text, so it cannot get there. On failure it stays put.
    if (text.compare(at, expected.size(), expected) != 0)
        return false;
    at += expected.size();
    return true;
}

// "Frame-NNNNNN-RAW_IMAGEk.bmp" with at least six digits of frame number.
bool parseRawName(const std::string& name, int& frame, int& sensor)
{
    size_t at = 0;
    // "Frame-000012-RAW_IMAGE1.bmp" gives frame 12, sensor 1. The last check refuses anything
    // after ".bmp". `frame` may be set even when the whole name fails, so use the results only on
    // true.
    return takeText(name, at, "Frame-") && takeDigits(name, at, 6, frame) && takeText(name, at, "-RAW_IMAGE") &&
           takeDigits(name, at, 1, sensor) && takeText(name, at, ".bmp") && at == name.size();
}

} // namespace

std::map<int, std::set<int>> rawFramesIn(const std::filesystem::path& directory)
{
    std::map<int, std::set<int>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        int frame = 0, sensor = 0;
        if (parseRawName(entry.path().filename().string(), frame, sensor))
            frames[frame].insert(sensor);
    }
    return frames;
}

std::vector<std::string> otherFilesIn(const std::filesystem::path& directory)
{
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        int frame = 0, sensor = 0;
        // The checksums file is expected as well. The parsed numbers are not used, only whether
        // the name parses.
        if (name != "device_info" && name != "timestamps.csv" && name != kChecksumsFileName &&
            !parseRawName(name, frame, sensor))
            others.push_back(name);
    }
    // Directory order is unspecified, so sort before comparing more than one name.
    return others;
}

std::vector<std::string> checksumProblemsIn(const std::filesystem::path& directory, bool everyFile)
{
    std::vector<std::string> problems;
    const std::optional<RecordingChecksums> checksums = readRecordingChecksums(directory.string());
    if (!checksums)
        return {"no " + std::string(kChecksumsFileName)};
    for (const auto& [name, digest] : checksums->byName) {
        std::ifstream in(directory / name, std::ios::binary);
        if (!in) {
            problems.push_back(name + ": a line for a file that is not there");
            continue;
        }
        // Without the extra parentheses around the first iterator this would declare a function.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (digestOf(bytes.data(), bytes.size()) != digest)
            problems.push_back(name + ": its checksum differs");
    }
    // The opposite direction: files on disk without a line. timestamps.csv is not asked for one.
    if (everyFile) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            int frame = 0, sensor = 0;
            if ((name == "device_info" || parseRawName(name, frame, sensor)) && checksums->of(name) == nullptr)
                problems.push_back(name + ": no line");
        }
    }
    return problems;
}

std::vector<std::string> captureMessages(const std::string& cid, int frames, int sensors)
{
    std::vector<std::string> lines = {"1 devices found", "device[0]: cid = " + cid};
    // Frames count from 1, sensors from 0: one frame of two sensors gives 2 + 1 + 2 = 5 lines.
    for (int f = 1; f <= frames; ++f) {
        lines.push_back("Captured frame: " + std::to_string(f));
        for (int k = 0; k < sensors; ++k)
            lines.push_back("Writing " + rawFrameFileName(f, k));
    }
    return lines;
}

ProgramEnd captureUntilFrame(const Launch& capture, int frames)
{
    RunningProgram program(capture);
    // The newline keeps "Captured frame: 1" from matching "Captured frame: 10". EXPECT, since
    // ASSERT needs a void function; the program is still stopped and waited for.
    EXPECT_TRUE(program.waitForErr("Captured frame: " + std::to_string(frames) + "\n")) << program.err();
    program.sendSignal(SIGINT);
    return program.wait();
}

int capturedFrameSets(const std::string& err)
{
    std::istringstream in(err);
    int count = -1;
    for (std::string line; std::getline(in, line);) {
        // "Captured N frame sets", or "Captured N frame sets, M missed".
        size_t at = 0;
        int sets = 0, missed = 0;
        if (!takeText(line, at, "Captured ") || !takeDigits(line, at, 1, sets) || !takeText(line, at, " frame sets"))
            continue;
        // Only a line used up to its end counts, and a later one replaces an earlier one.
        if (at == line.size() ||
            (takeText(line, at, ", ") && takeDigits(line, at, 1, missed) && takeText(line, at, " missed") &&
             at == line.size()))
            count = sets;
    }
    return count;
}

void forEachKilledCapture(
    Launch capture, const std::filesystem::path& parent, int runs, int maxDelayMs,
    const std::function<void(const std::filesystem::path& directory, const std::string& context)>& check)
{
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, maxDelayMs);
    for (int run = 0; run < runs; ++run) {
        const std::filesystem::path directory = parent / ("run" + std::to_string(run));
        std::filesystem::create_directory(directory);
        // `capture` is a copy, so changing its directory leaves the caller's untouched.
        capture.workingDirectory = directory;
        RunningProgram program(capture);
        // A failed ASSERT leaves this function and skips the remaining runs, but does not by
        // itself end the calling test.
        ASSERT_TRUE(program.waitForErr("Captured frame: 1\n")) << program.err();
        const int delay = delayMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        program.sendSignal(SIGKILL);
        const ProgramEnd end = program.wait();
        // A capture that ended by itself before the signal fails here, as it would not test a
        // kill.
        ASSERT_EQ(end.signal, SIGKILL) << end.describe();
        check(directory, "seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", killed after " +
                             std::to_string(delay) + " ms");
    }
}
