// rig_develop's cost per frame set on recordings of three rigs (the default
// colour rig, a five-sensor mono rig and the ten-sensor stereo rig), against
// the one-thread floor: a plain loop on one thread that, per frame set, reads
// each raw frame file with cv::imread, demosaics it with
// cv::cvtColor(..., COLOR_BayerBG2BGR) (colour rigs), writes it with
// cv::imwrite as the developed image, and writes one panorama of the size the
// rig's stitched image has (1000 x 149 for the default rig) with cv::imwrite.
//
// Each iteration runs rig_develop over the recording and the floor over the
// same raw frame files, one right after the other, so both see the same load
// of the machine. The figures are per frame set, the median over the
// iterations, with rig_develop's start-up taken off (loading, module set-up,
// the blender's warp maps: the cheapest of the runs over a recording without
// frame sets, a few at the start and one in every pair; the cheapest, since
// start-up does no work that varies, and taking off less only counts
// against rig_develop):
// - develop_wall_ms, develop_cpu_ms: elapsed time, and user + system time of
//   the program with all its threads;
// - floor_wall_ms, floor_cpu_ms: the same for the floor (its thread's time);
// - wall_x, cpu_x: rig_develop's figure over the floor's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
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

#include "image_bridge/image_bridge.h"
#include "kyvra.h"
#include "program_runner.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Enough frame sets that the program's start (loading, module set-up, the
// blender's warp maps: about 0.3 s of CPU, with the machine's load moving it
// by a third) does not dominate; it is measured apart and taken off.
constexpr int kFrameSets = 100;
constexpr int kStartupRuns = 3;
// Pairs of runs (rig_develop, floor) per rig; the median pair is reported.
constexpr int kPairs = 5;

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

// CPU seconds (user and system) used so far by this process (RUSAGE_SELF),
// its finished child processes (RUSAGE_CHILDREN) or the calling thread
// (RUSAGE_THREAD).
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
        if (panorama.empty())
            throw std::runtime_error("rig_develop wrote no panorama");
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

// The one-thread floor over the recording's raw frame files: cv::imread,
// cv::cvtColor(..., COLOR_BayerBG2BGR) for colour rigs, cv::imwrite of each
// developed image and of one panorama per frame set, on this thread alone
// (OpenCV's own pool is kept out with cv::setNumThreads(1)).
RunCost runFloor(const Recording& r, const fs::path& scratch)
{
    const int threadsBefore = cv::getNumThreads();
    cv::setNumThreads(1);
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const double wallBefore = wallSeconds();
    for (int frame = 1; frame <= kFrameSets; ++frame) {
        for (int sensor = 0; sensor < r.rig.sensorCount; ++sensor) {
            const cv::Mat raw = cv::imread((r.dir / rawFrameFileName(frame, sensor)).string(), cv::IMREAD_GRAYSCALE);
            cv::Mat developed = raw;
            if (r.rig.color != 0)
                cv::cvtColor(raw, developed, cv::COLOR_BayerBG2BGR);
            cv::imwrite((scratch / developedImageFileName(frame, sensor)).string(), developed);
        }
        cv::imwrite((scratch / stitchedImageFileName(frame)).string(), r.panorama);
    }
    RunCost cost{wallSeconds() - wallBefore, cpuSeconds(RUSAGE_THREAD) - cpuBefore};
    cv::setNumThreads(threadsBefore);
    return cost;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Per frame set, in milliseconds.
double perFrameSetMs(double seconds)
{
    return 1000.0 * seconds / kFrameSets;
}

void BM_DevelopAgainstFloor(benchmark::State& state)
{
    Recording& r = recording(static_cast<RigKind>(state.range(0)));
    const fs::path scratch = r.dir.path() / "floor";
    fs::create_directories(scratch);
    std::vector<double> developWall, developCpu, floorWall, floorCpu;
    int pair = 0;
    for (auto _ : state) {
        // Turn about, so neither always runs on the other's warm caches. The
        // start-up of this pair's own minute is taken off.
        RunCost develop, floor;
        const RunCost startup = runDevelopIn(r.startOnly.path());
        if (pair++ % 2 == 0) {
            develop = runDevelopIn(r.dir.path());
            floor = runFloor(r, scratch);
        } else {
            floor = runFloor(r, scratch);
            develop = runDevelopIn(r.dir.path());
        }
        developWall.push_back(perFrameSetMs(develop.wall - std::min(startup.wall, r.startup.wall)));
        developCpu.push_back(perFrameSetMs(develop.cpu - std::min(startup.cpu, r.startup.cpu)));
        floorWall.push_back(perFrameSetMs(floor.wall));
        floorCpu.push_back(perFrameSetMs(floor.cpu));
    }
    const double dw = median(developWall), dc = median(developCpu), fw = median(floorWall), fc = median(floorCpu);
    state.counters["develop_wall_ms"] = dw;
    state.counters["develop_cpu_ms"] = dc;
    state.counters["floor_wall_ms"] = fw;
    state.counters["floor_cpu_ms"] = fc;
    state.counters["wall_x"] = dw / fw;
    state.counters["cpu_x"] = dc / fc;
    state.counters["startup_cpu_ms"] = 1000.0 * r.startup.cpu;
}

// Rigs: 0 the default colour rig, 1 a mono rig of five sensors, 2 the
// ten-sensor stereo rig.
BENCHMARK(BM_DevelopAgainstFloor)
    ->ArgName("rig")
    ->Arg(kDefaultRig)
    ->Arg(kMonoRig)
    ->Arg(kStereoRig)
    ->Iterations(kPairs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
