// Cost of one frame set of the default rig (five sensors of 752 x 480):
// the copy of each sensor's still picture plus the moving part, and for
// processed images the debayer and the image filter's tables.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kyvra.h"

namespace {

// The default rig, unpaced unless `fps` is given, no faults and no trace.
void setSimEnvironment(const char* fps = nullptr)
{
    ::unsetenv("MORVEX_SIM_RIGS");
    ::unsetenv("MORVEX_SIM_FAIL");
    ::unsetenv("MORVEX_SIM_TRACE");
    if (fps != nullptr)
        ::setenv("MORVEX_SIM_FPS", fps, 1);
    else
        ::unsetenv("MORVEX_SIM_FPS");
}

// Opens the default rig and reads one frame set of `types` once, so the
// still scene is rendered before timing starts.
KyvraDevice openDefaultRig(const std::vector<int>& types, benchmark::State& state)
{
    setSimEnvironment();
    KyvraDevice device = nullptr;
    if (kyvraInitialize() != KYVRA_SUCCESS || kyvraOpenDevice("sim0:vorlin6kq2v418", &device) != KYVRA_SUCCESS) {
        state.SkipWithError("the default rig cannot be opened");
        return nullptr;
    }
    std::vector<_KyvraImage*> images(types.size());
    if (kyvraDeviceReadData(device, static_cast<int>(types.size()), types.data(), nullptr, images.data(), 1) ==
        KYVRA_SUCCESS)
        for (_KyvraImage* image : images)
            kyvraFreeImage(image);
    return device;
}

void readFrameSets(benchmark::State& state, int typeBase)
{
    std::vector<int> types;
    for (int k = 0; k < 5; ++k)
        types.push_back(typeBase + k);
    KyvraDevice device = openDefaultRig(types, state);
    if (device == nullptr)
        return;
    std::vector<_KyvraImage*> images(types.size());
    size_t bytes = 0;
    for (auto _ : state) {
        if (kyvraDeviceReadData(device, 5, types.data(), nullptr, images.data(), 1) != KYVRA_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        for (_KyvraImage* image : images) {
            bytes += static_cast<size_t>(image->step) * static_cast<size_t>(image->height);
            benchmark::DoNotOptimize(image->data[0]);
            kyvraFreeImage(image);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
    kyvraCloseDevice(device);
    kyvraShutdown();
}

void BM_RawFrameSet(benchmark::State& state)
{
    readFrameSets(state, KYVRA_RAW_IMAGE0);
}

void BM_ProcessedFrameSet(benchmark::State& state)
{
    readFrameSets(state, KYVRA_IMAGE0);
}

// A paced rig (MORVEX_SIM_FPS = the argument) read with waiting reads, one
// raw image a read: how late after its frame set is due each read returns
// (the wait itself must add nothing: it sleeps to the due time, it does not
// poll), and how many frame sets a second the reads get.
void BM_PacedWaitingRead(benchmark::State& state)
{
    setSimEnvironment(std::to_string(state.range(0)).c_str());
    KyvraDevice device = nullptr;
    if (kyvraInitialize() != KYVRA_SUCCESS || kyvraOpenDevice("sim0:vorlin6kq2v418", &device) != KYVRA_SUCCESS) {
        state.SkipWithError("the default rig cannot be opened");
        setSimEnvironment();
        return;
    }
    using Clock = std::chrono::steady_clock;
    const int type = KYVRA_RAW_IMAGE0;
    _KyvraImage* image = nullptr;
    // The device's clock starts at its first read: frame set n is due
    // (n - 1) periods after it.
    const Clock::time_point first = Clock::now();
    if (kyvraDeviceReadData(device, 1, &type, nullptr, &image, 1) != KYVRA_SUCCESS) {
        state.SkipWithError("first read failed");
    } else {
        kyvraFreeImage(image);
        const double periodNs = 1e9 / static_cast<double>(state.range(0));
        double latenessNs = 0;
        double worstNs = 0;
        int64_t reads = 0;
        int64_t frameSets = 0;
        int64_t lastIndex = 1;
        for (auto _ : state) {
            if (kyvraDeviceReadData(device, 1, &type, nullptr, &image, 1) != KYVRA_SUCCESS) {
                state.SkipWithError("a waiting read returned no frame set");
                break;
            }
            const double sinceFirstNs =
                static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - first).count());
            const double late = sinceFirstNs - static_cast<double>(image->index - 1) * periodNs;
            latenessNs += late;
            worstNs = std::max(worstNs, late);
            frameSets += image->index - lastIndex;
            lastIndex = image->index;
            ++reads;
            kyvraFreeImage(image);
        }
        if (reads > 0) {
            state.counters["late_us_mean"] = latenessNs / static_cast<double>(reads) / 1e3;
            state.counters["late_us_worst"] = worstNs / 1e3;
            state.counters["frame_sets_per_s"] =
                benchmark::Counter(static_cast<double>(frameSets), benchmark::Counter::kIsRate);
        }
    }
    kyvraCloseDevice(device);
    kyvraShutdown();
    setSimEnvironment();
}

BENCHMARK(BM_RawFrameSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessedFrameSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedWaitingRead)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
