// Cost of one frame set of the default rig (five sensors of 752 x 480):
// the copy of each sensor's still picture plus the moving part, and for
// processed images the debayer and the image filter's tables.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "kyvra.h"

namespace {

// Opens the default rig and reads one frame set of `types` once, so the
// still scene is rendered before timing starts.
KyvraDevice openDefaultRig(const std::vector<int>& types, benchmark::State& state)
{
    ::unsetenv("MORVEX_SIM_RIGS");
    ::unsetenv("MORVEX_SIM_FPS");
    ::unsetenv("MORVEX_SIM_FAIL");
    ::unsetenv("MORVEX_SIM_TRACE");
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

BENCHMARK(BM_RawFrameSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessedFrameSet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
