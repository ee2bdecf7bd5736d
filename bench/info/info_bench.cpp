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
// The files were just written, so every run reads them from the page cache:
// the figures compare rig_info's own work with the least any reader does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "program_runner.h"
#include "recording_timestamps.h"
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
BENCHMARK(checkLong)->Name("check/10000_frame_sets_of_2x64x48")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(catLong)->Name("cat/10000_frame_sets_of_2x64x48")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(checkLarge)->Name("check/100_frame_sets_of_5x752x480")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(catLarge)->Name("cat/100_frame_sets_of_5x752x480")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
