// rig_develop's cost per frame set on recordings of three rigs (the default
// colour rig, a five-sensor mono rig and the ten-sensor stereo rig), against
// a floor that does only the unavoidable part on one core with OpenCV alone:
// per frame set, read each raw frame file, demosaic it with OpenCV's bilinear
// Bayer conversion (colour rigs), write it as the developed image and write
// one panorama-sized image.
//
// Every figure is per frame set with the program's start-up taken off:
// wall_ms_per_frame_set and cpu_ms_per_frame_set (user + system of the
// program, all its threads) for rig_develop; the same two for the floor,
// measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_bridge.h"
#include "kyvra.h"
#include "program_runner.h"
#include "recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Enough frame sets that the program's start (loading, module set-up, the
// blender's warp maps) does not dominate; it is measured apart and taken off.
constexpr int kFrameSets = 40;
constexpr int kStartupRuns = 5;

enum RigKind { kDefaultRig, kMonoRig, kStereoRig };

void require(int status, const char* call)
{
    if (status != KYVRA_SUCCESS)
        throw std::runtime_error(std::string(call) + " failed with status " + std::to_string(status));
}

TestRecording recordingOf(RigKind kind)
{
    switch (kind) {
    case kMonoRig:
        return monoRecording(5);
    case kStereoRig:
        return stereoRigRecording();
    default:
        return defaultRigRecording();
    }
}

// Reads kFrameSets frame sets of raw images from a simulated rig and stores
// them as rig_capture does, next to the rig's device_info. The default and
// stereo rigs are built into the stand-in; the mono rig is given to it as a
// rig file.
void recordRig(RigKind kind, const TestRecording& recording, const fs::path& dir, const fs::path& rigFile)
{
    writeDeviceInfo(dir, recording);
    setenv("MORVEX_SIM_FPS", "0", 1); // a new frame set at every read
    if (kind == kMonoRig) {
        writeDeviceInfo(rigFile.parent_path(), recording);
        setenv("MORVEX_SIM_RIGS", (rigFile.parent_path() / kDeviceInfoFileName).c_str(), 1);
    } else {
        setenv("MORVEX_SIM_RIGS", recording.model.c_str(), 1);
    }
    require(kyvraInitialize(), "kyvraInitialize");
    _KyvraDeviceList* list = nullptr;
    require(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), "kyvraEnumerateDeviceList");
    KyvraDevice device = nullptr;
    require(kyvraOpenDevice(list->cid[0], &device), "kyvraOpenDevice");
    const int sensors = recording.sensorCount;
    std::vector<int> types;
    for (int sensor = 0; sensor < sensors; ++sensor)
        types.push_back(KYVRA_RAW_IMAGE0 + sensor);
    for (int frame = 1; frame <= kFrameSets; ++frame) {
        std::vector<_KyvraImage*> images(static_cast<size_t>(sensors), nullptr);
        require(kyvraDeviceReadData(device, sensors, types.data(), nullptr, images.data(), 0),
                "kyvraDeviceReadData");
        for (int sensor = 0; sensor < sensors; ++sensor) {
            cv::Mat raw;
            convertRawImage(*images[static_cast<size_t>(sensor)], raw);
            if (!cv::imwrite((dir / rawFrameFileName(frame, sensor)).string(), raw))
                throw std::runtime_error("cannot write a raw frame file");
            kyvraFreeImage(images[static_cast<size_t>(sensor)]);
        }
    }
    kyvraCloseDevice(device);
    kyvraFreeDeviceList(list);
    kyvraShutdown();
    unsetenv("MORVEX_SIM_RIGS");
}

// CPU seconds (user and system) used so far by this process (RUSAGE_SELF)
// or by its finished child processes (RUSAGE_CHILDREN).
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RunCost {
    double wall = 0; // seconds
    double cpu = 0;  // seconds, the program and all its threads
};

RunCost runDevelopIn(const fs::path& dir)
{
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double wallBefore = wallSeconds();
    const ProgramEnd result = runProgram(RIG_DEVELOP_PROGRAM, {}, dir);
    RunCost cost{wallSeconds() - wallBefore, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
    if (!result.exited(0))
        throw std::runtime_error("rig_develop failed: " + result.describe());
    return cost;
}

// A recording of one rig, developed once so the floor can write images of
// the real kinds and sizes, and the cost of a run that finds no frame set.
struct Recording {
    TestRecording rig;
    TempDir dir;
    TempDir startOnly; // device_info alone: rig_develop starts, finds no frame set and ends
    TempDir rigFileDir;
    cv::Mat panorama;
    RunCost startup;

    explicit Recording(RigKind kind)
        : rig(recordingOf(kind))
    {
        recordRig(kind, rig, dir.path(), rigFileDir.path() / kDeviceInfoFileName);
        writeDeviceInfo(startOnly.path(), rig);
        runDevelopIn(dir.path());
        panorama = cv::imread((dir / stitchedImageFileName(1)).string(), cv::IMREAD_UNCHANGED);
        // The cheapest of a few runs: start-up has no work that varies, so
        // anything above the least is the machine's other load.
        for (int run = 0; run < kStartupRuns; ++run) {
            const RunCost cost = runDevelopIn(startOnly.path());
            if (run == 0 || cost.wall < startup.wall)
                startup.wall = cost.wall;
            if (run == 0 || cost.cpu < startup.cpu)
                startup.cpu = cost.cpu;
        }
    }
};

Recording& recording(RigKind kind)
{
    static std::map<RigKind, std::unique_ptr<Recording>> instances;
    std::unique_ptr<Recording>& instance = instances[kind];
    if (!instance)
        instance = std::make_unique<Recording>(kind);
    return *instance;
}

void reportPerFrameSet(benchmark::State& state, const RunCost& total, const RunCost& startup, int runs)
{
    const double frameSets = static_cast<double>(runs) * kFrameSets;
    state.counters["wall_ms_per_frame_set"] = 1000.0 * (total.wall - runs * startup.wall) / frameSets;
    state.counters["cpu_ms_per_frame_set"] = 1000.0 * (total.cpu - runs * startup.cpu) / frameSets;
    state.counters["startup_wall_ms"] = 1000.0 * startup.wall;
    state.counters["startup_cpu_ms"] = 1000.0 * startup.cpu;
}

void BM_RigDevelop(benchmark::State& state)
{
    Recording& r = recording(static_cast<RigKind>(state.range(0)));
    RunCost total;
    int runs = 0;
    for (auto _ : state) {
        const RunCost cost = runDevelopIn(r.dir.path());
        total.wall += cost.wall;
        total.cpu += cost.cpu;
        ++runs;
    }
    reportPerFrameSet(state, total, r.startup, runs);
}

void BM_DemosaicFileFloor(benchmark::State& state)
{
    Recording& r = recording(static_cast<RigKind>(state.range(0)));
    const fs::path scratch = r.dir.path() / "floor";
    fs::create_directories(scratch);
    const int threadsBefore = cv::getNumThreads();
    cv::setNumThreads(1); // one core: OpenCV's own pool stays out of it
    RunCost total;
    int runs = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const double wallBefore = wallSeconds();
        for (int frame = 1; frame <= kFrameSets; ++frame) {
            for (int sensor = 0; sensor < r.rig.sensorCount; ++sensor) {
                cv::Mat raw = cv::imread((r.dir / rawFrameFileName(frame, sensor)).string(), cv::IMREAD_GRAYSCALE);
                cv::Mat developed = raw;
                if (r.rig.color != 0)
                    cv::cvtColor(raw, developed, cv::COLOR_BayerBG2BGR);
                cv::imwrite((scratch / developedImageFileName(frame, sensor)).string(), developed);
            }
            cv::imwrite((scratch / stitchedImageFileName(frame)).string(), r.panorama);
        }
        total.wall += wallSeconds() - wallBefore;
        total.cpu += cpuSeconds(RUSAGE_SELF) - cpuBefore;
        ++runs;
    }
    cv::setNumThreads(threadsBefore);
    reportPerFrameSet(state, total, RunCost{}, runs);
}

// Each rig's program and floor side by side, so both see the same load of
// the machine. Rigs: 0 the default colour rig, 1 a mono rig of five sensors,
// 2 the ten-sensor stereo rig.
#define RIG_BENCHMARKS(kind)                                                                                         \
    BENCHMARK(BM_RigDevelop)->ArgName("rig")->Arg(kind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0); \
    BENCHMARK(BM_DemosaicFileFloor)->ArgName("rig")->Arg(kind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0)

RIG_BENCHMARKS(kDefaultRig);
RIG_BENCHMARKS(kMonoRig);
RIG_BENCHMARKS(kStereoRig);

} // namespace

BENCHMARK_MAIN();
