// rig_develop's frame sets per second on a recording of the default rig,
// against the floor of the same file traffic done with OpenCV alone: per
// frame set, read each raw frame file, write each developed image and write
// one panorama. The difference is what the modules and the program cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_bridge.h"
#include "kyvra.h"
#include "program_runner.h"
#include "recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Enough frame sets that the program's start (loading, module set-up, the
// blender's warp maps) does not dominate; BM_RigDevelopStartup measures it.
constexpr int kFrameSets = 40;
constexpr int kSensors = 5;

void require(int status, const char* call)
{
    if (status != KYVRA_SUCCESS)
        throw std::runtime_error(std::string(call) + " failed with status " + std::to_string(status));
}

// Reads kFrameSets frame sets of raw images from the simulated default rig
// and stores them as rig_capture does, next to the rig's device_info.
void recordDefaultRig(const fs::path& dir)
{
    writeDeviceInfo(dir, defaultRigRecording());
    setenv("MORVEX_SIM_FPS", "0", 1); // a new frame set at every read
    unsetenv("MORVEX_SIM_RIGS");      // the built-in default rig
    require(kyvraInitialize(), "kyvraInitialize");
    _KyvraDeviceList* list = nullptr;
    require(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), "kyvraEnumerateDeviceList");
    KyvraDevice device = nullptr;
    require(kyvraOpenDevice(list->cid[0], &device), "kyvraOpenDevice");
    const int types[kSensors] = {KYVRA_RAW_IMAGE0, KYVRA_RAW_IMAGE0 + 1, KYVRA_RAW_IMAGE0 + 2,
                                 KYVRA_RAW_IMAGE0 + 3, KYVRA_RAW_IMAGE0 + 4};
    for (int frame = 1; frame <= kFrameSets; ++frame) {
        _KyvraImage* images[kSensors] = {};
        require(kyvraDeviceReadData(device, kSensors, types, nullptr, images, 0), "kyvraDeviceReadData");
        for (int sensor = 0; sensor < kSensors; ++sensor) {
            cv::Mat raw;
            convertRawImage(*images[sensor], raw);
            if (!cv::imwrite((dir / rawFrameFileName(frame, sensor)).string(), raw))
                throw std::runtime_error("cannot write a raw frame file");
            kyvraFreeImage(images[sensor]);
        }
    }
    kyvraCloseDevice(device);
    kyvraFreeDeviceList(list);
    kyvraShutdown();
}

// The recording, developed once so the floor can write images of the real
// kinds and sizes.
struct Recording {
    TempDir dir;
    TempDir startOnly; // device_info alone: rig_develop starts, finds no frame set and ends
    std::vector<cv::Mat> developed;
    cv::Mat panorama;

    Recording()
    {
        recordDefaultRig(dir.path());
        writeDeviceInfo(startOnly.path(), defaultRigRecording());
        const ProgramEnd result = runProgram(RIG_DEVELOP_PROGRAM, {}, dir.path());
        if (!result.exited(0))
            throw std::runtime_error("rig_develop failed: " + result.describe());
        for (int sensor = 0; sensor < kSensors; ++sensor)
            developed.push_back(cv::imread((dir / developedImageFileName(1, sensor)).string(), cv::IMREAD_UNCHANGED));
        panorama = cv::imread((dir / stitchedImageFileName(1)).string(), cv::IMREAD_UNCHANGED);
    }
};

Recording& recording()
{
    static Recording instance;
    return instance;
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

void BM_RigDevelop(benchmark::State& state)
{
    Recording& r = recording();
    // The machine may be busy with other work: the program's own CPU time
    // per frame set is the steadier figure.
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const ProgramEnd result = runProgram(RIG_DEVELOP_PROGRAM, {}, r.dir.path());
        if (!result.exited(0)) {
            state.SkipWithError("rig_develop failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrameSets);
    state.counters["frame_sets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrameSets), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame_set"] =
        1000.0 * (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations() * kFrameSets);
}
BENCHMARK(BM_RigDevelop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// What one run costs before its first frame set: subtracted from a run of
// BM_RigDevelop it leaves the cost of the frame sets themselves.
void BM_RigDevelopStartup(benchmark::State& state)
{
    Recording& r = recording();
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const ProgramEnd result = runProgram(RIG_DEVELOP_PROGRAM, {}, r.startOnly.path());
        if (!result.exited(0)) {
            state.SkipWithError("rig_develop failed");
            break;
        }
    }
    state.counters["cpu_ms_per_run"] =
        1000.0 * (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RigDevelopStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OpenCvFileFloor(benchmark::State& state)
{
    Recording& r = recording();
    const fs::path scratch = r.dir.path() / "floor";
    fs::create_directories(scratch);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        for (int frame = 1; frame <= kFrameSets; ++frame) {
            for (int sensor = 0; sensor < kSensors; ++sensor) {
                cv::Mat raw = cv::imread((r.dir / rawFrameFileName(frame, sensor)).string(), cv::IMREAD_GRAYSCALE);
                benchmark::DoNotOptimize(raw.data);
                cv::imwrite((scratch / developedImageFileName(frame, sensor)).string(), r.developed[sensor]);
            }
            cv::imwrite((scratch / stitchedImageFileName(frame)).string(), r.panorama);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrameSets);
    state.counters["frame_sets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrameSets), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame_set"] =
        1000.0 * (cpuSeconds(RUSAGE_SELF) - cpuBefore) / static_cast<double>(state.iterations() * kFrameSets);
}
BENCHMARK(BM_OpenCvFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
