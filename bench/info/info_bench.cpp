// rig_info on synthetic recordings written to disk before the runs and
// removed after them:
// - the summary of 10,000 frame sets of a two-sensor rig of 64 x 48 (20,000
//   raw frame files and their time stamps, one frame set in 500 missed);
// - --check of the same, and of 100 frame sets of the default rig (five
//   sensors of 752 x 480, 180 MB), each against cat of the same files to
//   /dev/null.
// - the summary's peak memory (its largest resident set, as the system
//   counts it for the child process) on the timestamps.csv of a 10-hour
//   recording: 2,000,000 frame sets of six sensors, 492 MB of lines;
//   the recording has no frame files, so only the time stamps weigh.
// - the summary's peak memory and time on 2,000,000 frame sets of five
//   sensors with their 10,000,000 raw frame files (hard links of five
//   frames: no data blocks, but ten million directory entries) and
//   timestamps.csv in shuffled order; and on 10,000,000 frame sets of five
//   sensors of timestamps.csv alone, shuffled too. Each is written before
//   its run and removed after it; when the file system has too little
//   room (bytes or inodes) for them, they are scaled down, and the
//   frame_sets counter says to what.
// The files were just written, so every run reads them from the page cache:
// the figures compare rig_info's own work with the least any reader does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <sys/statvfs.h>

#include "program_runner.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"
#include "temp_dir.h"
#include "test_recording.h"

namespace {

// A recording on disk for as long as the benchmarks run.
struct SyntheticRecording {
    TempDir dir;
    int frameSets = 0;
    int sensors = 0;
};

std::unique_ptr<SyntheticRecording> makeRecording(TestRecording rig, int frameSets)
{
    auto recording = std::make_unique<SyntheticRecording>();
    recording->frameSets = frameSets;
    recording->sensors = rig.sensorCount;
    writeRecording(recording->dir.path(), rig, frameSets);
    std::ofstream stamps(recording->dir.path() / kTimestampsFileName, std::ios::binary);
    stamps << kTimestampsHeaderLine;
    int32_t index = 0;
    for (int frame = 1; frame <= frameSets; ++frame) {
        index += frame % 500 == 0 ? 2 : 1;
        for (int sensor = 0; sensor < rig.sensorCount; ++sensor)
            stamps << timestampLine(FrameTimestamp{frame, sensor, index, static_cast<uint64_t>(index) * 5000000u +
                                                                             static_cast<uint64_t>(sensor) * 1000u});
    }
    return recording;
}

TestRecording smallRig()
{
    TestRecording rig = monoRecording(2);
    rig.width = 64;
    rig.height = 48;
    return rig;
}

SyntheticRecording& longRecording()
{
    static std::unique_ptr<SyntheticRecording> recording = makeRecording(smallRig(), 10000);
    return *recording;
}

SyntheticRecording& largeFramesRecording()
{
    static std::unique_ptr<SyntheticRecording> recording = makeRecording(monoRecording(5), 100);
    return *recording;
}

void runOrFail(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
               const SyntheticRecording& recording, int expectedStatus)
{
    const ProgramEnd end = runProgram(program, args, recording.dir.path());
    if (!end.exited(expectedStatus))
        state.SkipWithError(("unexpected end: " + end.describe()).c_str());
}

void summary(benchmark::State& state)
{
    SyntheticRecording& recording = longRecording();
    for (auto _ : state)
        runOrFail(state, RIG_INFO, {"--json"}, recording, 0);
    state.counters["frame_sets"] = recording.frameSets;
}

void check(benchmark::State& state, SyntheticRecording& recording)
{
    for (auto _ : state)
        runOrFail(state, RIG_INFO, {"--check", "--json"}, recording, 0);
    state.counters["frame_sets"] = recording.frameSets;
}

void catOf(benchmark::State& state, SyntheticRecording& recording)
{
    for (auto _ : state)
        runOrFail(state, "/bin/sh", {"-c", "cat Frame-*-RAW_IMAGE*.bmp > /dev/null"}, recording, 0);
    state.counters["frame_sets"] = recording.frameSets;
}

// 60 frame sets a second for about 9.3 hours, as a capture writes them:
// frame number, sensor, the device's index (from 10^9) and time stamps in
// nanoseconds since 1970.
constexpr int kLongFrameSets = 2000000;
constexpr int kLongSensors = 6;

std::unique_ptr<SyntheticRecording> makeLongTimestamps()
{
    auto recording = std::make_unique<SyntheticRecording>();
    recording->frameSets = kLongFrameSets;
    recording->sensors = kLongSensors;
    writeDeviceInfo(recording->dir.path(), monoRecording(kLongSensors));
    std::ofstream stamps(recording->dir.path() / kTimestampsFileName, std::ios::binary);
    stamps << kTimestampsHeaderLine;
    std::string block;
    for (int frame = 1; frame <= kLongFrameSets; ++frame) {
        const uint64_t frameNs = 1766000000000000000ull + static_cast<uint64_t>(frame) * 16666667u;
        for (int sensor = 0; sensor < kLongSensors; ++sensor)
            block += timestampLine(FrameTimestamp{frame, sensor, 1000000000 + frame,
                                                  frameNs + static_cast<uint64_t>(sensor) * 1000u});
        if (block.size() > (1u << 20)) {
            stamps << block;
            block.clear();
        }
    }
    stamps << block;
    return recording;
}

void summaryMemory(benchmark::State& state)
{
    static std::unique_ptr<SyntheticRecording> recording = makeLongTimestamps();
    const uint64_t fileBytes = std::filesystem::file_size(recording->dir.path() / kTimestampsFileName);
    long peakKb = 0;
    for (auto _ : state) {
        const ProgramEnd end = runProgram(RIG_INFO, {"--json"}, recording->dir.path());
        // Lines whose frame files are not there may be told as damage: what
        // is measured is the memory, not the verdict.
        if (!end.exited(0) && !end.exited(4))
            state.SkipWithError(("unexpected end: " + end.describe()).c_str());
        peakKb = std::max(peakKb, end.peakResidentKb);
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) * 1024 / 1e6;
    state.counters["timestamps_MB"] = static_cast<double>(fileBytes) / 1e6;
    state.counters["frame_sets"] = recording->frameSets;
}

// The frame sets a directory at `path` has room for, up to `wanted`, when
// each takes `entries` directory entries and `bytes` bytes of the disk: a
// tenth of what is free is left to others.
int64_t framesThatFit(const std::filesystem::path& path, int64_t wanted, double entries, double bytes)
{
    struct statvfs room {};
    if (::statvfs(path.c_str(), &room) != 0)
        return wanted;
    const double freeBytes = static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) * 0.9;
    // A directory entry of a 28-byte name takes about 40 bytes of the
    // directory's blocks; an inode is taken only by the few frames linked.
    const double byBytes = freeBytes / (bytes + entries * 40.0);
    const double byInodes = static_cast<double>(room.f_favail) > 1000 ? 1e18 : 0;
    return std::max<int64_t>(1, static_cast<int64_t>(std::min({static_cast<double>(wanted), byBytes, byInodes})));
}

// timestamps.csv of `frameSets` frame sets of `sensors`, its lines in a
// shuffled order: 60 frame sets a second, the device's index from 10^9.
void writeShuffledTimestamps(const std::filesystem::path& dir, int64_t frameSets, int sensors)
{
    std::vector<uint64_t> lines(static_cast<size_t>(frameSets) * static_cast<size_t>(sensors));
    std::iota(lines.begin(), lines.end(), uint64_t{0});
    std::shuffle(lines.begin(), lines.end(), std::mt19937_64(36));
    std::ofstream stamps(dir / kTimestampsFileName, std::ios::binary);
    stamps << kTimestampsHeaderLine;
    std::string block;
    for (const uint64_t line : lines) {
        const int64_t frame = static_cast<int64_t>(line / static_cast<uint64_t>(sensors)) + 1;
        const int sensor = static_cast<int>(line % static_cast<uint64_t>(sensors));
        const uint64_t frameNs = 1766000000000000000ull + static_cast<uint64_t>(frame) * 16666667u;
        block += timestampLine(FrameTimestamp{frame, sensor, static_cast<int32_t>(1000000000 + frame),
                                              frameNs + static_cast<uint64_t>(sensor) * 1000u});
        if (block.size() > (1u << 20)) {
            stamps << block;
            block.clear();
        }
    }
    stamps << block;
}

void reportRun(benchmark::State& state, const SyntheticRecording& recording, bool expectWhole)
{
    long peakKb = 0;
    for (auto _ : state) {
        const ProgramEnd end = runProgram(RIG_INFO, {"--json"}, recording.dir.path());
        if (!end.exited(expectWhole ? 0 : 4) && !end.exited(0))
            state.SkipWithError(("unexpected end: " + end.describe()).c_str());
        peakKb = std::max(peakKb, end.peakResidentKb);
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) * 1024 / 1e6;
    state.counters["frame_sets"] = static_cast<double>(recording.frameSets);
    state.counters["bytes_per_frame_set"] =
        static_cast<double>(peakKb) * 1024 / static_cast<double>(std::max(1, recording.frameSets));
}

// 2,000,000 frame sets of five sensors of 64 x 48, each raw frame file a
// hard link of its sensor's frame, timestamps.csv shuffled.
void manyFiles(benchmark::State& state)
{
    constexpr int kSensors = 5;
    SyntheticRecording recording;
    recording.sensors = kSensors;
    recording.frameSets = static_cast<int>(framesThatFit(recording.dir.path(), 2000000, kSensors, kSensors * 48.0));
    TestRecording rig = monoRecording(kSensors);
    rig.width = 64;
    rig.height = 48;
    // A file system allows a file some tens of thousands of names (ext4:
    // 65,000), so every 60,000 frame sets get frames of their own to link.
    constexpr int kLinksPerFrame = 60000;
    writeRecording(recording.dir.path(), rig, 1);
    for (int frame = 2; frame <= recording.frameSets; ++frame) {
        const int source = 1 + (frame - 1) / kLinksPerFrame * kLinksPerFrame;
        for (int sensor = 0; sensor < kSensors; ++sensor) {
            const std::filesystem::path name = recording.dir.path() / rawFrameFileName(frame, sensor);
            if (source == frame)
                std::filesystem::copy_file(recording.dir.path() / rawFrameFileName(1, sensor), name);
            else
                std::filesystem::create_hard_link(recording.dir.path() / rawFrameFileName(source, sensor), name);
        }
    }
    writeShuffledTimestamps(recording.dir.path(), recording.frameSets, kSensors);
    reportRun(state, recording, true);
    state.counters["raw_files"] = static_cast<double>(recording.frameSets) * kSensors;
}

// 10,000,000 frame sets of five sensors in timestamps.csv alone, shuffled.
void manyTimestamps(benchmark::State& state)
{
    constexpr int kSensors = 5;
    SyntheticRecording recording;
    recording.sensors = kSensors;
    recording.frameSets = static_cast<int>(framesThatFit(recording.dir.path(), 10000000, 0, kSensors * 45.0));
    writeDeviceInfo(recording.dir.path(), monoRecording(kSensors));
    writeShuffledTimestamps(recording.dir.path(), recording.frameSets, kSensors);
    reportRun(state, recording, false);
    state.counters["timestamps_MB"] =
        static_cast<double>(std::filesystem::file_size(recording.dir.path() / kTimestampsFileName)) / 1e6;
}

void checkLong(benchmark::State& state) { check(state, longRecording()); }
void catLong(benchmark::State& state) { catOf(state, longRecording()); }
void checkLarge(benchmark::State& state) { check(state, largeFramesRecording()); }
void catLarge(benchmark::State& state) { catOf(state, largeFramesRecording()); }

BENCHMARK(summary)->Name("summary/10000_frame_sets_of_2x64x48")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(summaryMemory)
    ->Name("summary_memory/2000000_frame_sets_of_6_sensors")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(manyFiles)
    ->Name("summary_memory/2000000_frame_sets_of_5_sensors_with_their_raw_frame_files_shuffled")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(manyTimestamps)
    ->Name("summary_memory/10000000_frame_sets_of_5_sensors_timestamps_alone_shuffled")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(checkLong)->Name("check/10000_frame_sets_of_2x64x48")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(catLong)->Name("cat/10000_frame_sets_of_2x64x48")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(checkLarge)->Name("check/100_frame_sets_of_5x752x480")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(catLarge)->Name("cat/100_frame_sets_of_5x752x480")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
