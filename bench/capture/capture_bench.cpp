// Capture throughput of rig_capture on the default simulated rig, against
// the floor of a plain loop that reads the same frame sets from the stand-in
// and writes them with cv::imwrite, in the same run; and rig_capture's
// resident memory over 1000 frame sets, which must stay flat.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "image_bridge.h"
#include "kyvra.h"
#include "recording_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame sets read and written before either loop is timed.
constexpr int kWarmUpFrameSets = 20;

// Frame sets per second of the floor, for the ratio reported by the capture.
double floorFrameSetsPerSecond = 0;
double bytesPerFrameSet = 0;

std::filesystem::path freshDirectory(const char* name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void check(int status)
{
    if (status != 0) {
        std::fprintf(stderr, "library call failed: %d\n", status);
        std::abort();
    }
}

void BM_ImwriteFloor(benchmark::State& state)
{
    const std::filesystem::path directory = freshDirectory("capture-floor");
    ::unsetenv("MORVEX_SIM_RIGS");
    ::unsetenv("MORVEX_SIM_FAIL");
    ::unsetenv("MORVEX_SIM_TRACE");
    check(kyvraInitialize());
    _KyvraDeviceList* list = nullptr;
    check(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list));
    KyvraDevice device = nullptr;
    check(kyvraOpenDevice(list->cid[0], &device));
    int sensors = 0;
    check(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensors));
    std::vector<int> types(static_cast<size_t>(sensors));
    for (int k = 0; k < sensors; ++k)
        types[static_cast<size_t>(k)] = KYVRA_RAW_IMAGE0 + k;
    std::vector<_KyvraImage*> images(types.size(), nullptr);

    int frame = 0;
    double bytes = 0;
    // One frame set: read, write each raw image with cv::imwrite, release it.
    auto captureFrameSet = [&] {
        int status;
        while ((status = kyvraDeviceReadData(device, sensors, types.data(), nullptr, images.data(), 1)) == KYVRA_NO_DATA) {
        }
        check(status);
        ++frame;
        for (int k = 0; k < sensors; ++k) {
            cv::Mat view;
            convertRawImage(*images[static_cast<size_t>(k)], view);
            const std::string name = (directory / rawFrameFileName(frame, k)).string();
            cv::imwrite(name, view);
            kyvraFreeImage(images[static_cast<size_t>(k)]);
            bytes += 1078.0 + static_cast<double>(view.cols) * view.rows; // 8-bit BMP with its palette
        }
    };
    // The same warm-up as the capture gets: the simulator renders its scene
    // at the first reads, which is no part of the steady rate.
    for (int i = 0; i < kWarmUpFrameSets; ++i)
        captureFrameSet();
    const int warmedUp = frame; // file names go on, as in a capture
    bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        captureFrameSet();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kyvraCloseDevice(device);
    kyvraFreeDeviceList(list);
    kyvraShutdown();
    std::filesystem::remove_all(directory);

    const int measured = frame - warmedUp;
    floorFrameSetsPerSecond = measured / seconds;
    state.counters["frame_sets_per_s"] = benchmark::Counter(static_cast<double>(measured), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    bytesPerFrameSet = measured > 0 ? bytes / measured : 0;
}

// rig_capture as a child with its standard error on a pipe, read line by line.
class CaptureProcess {
public:
    explicit CaptureProcess(const std::filesystem::path& directory)
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeEnds[1], 2);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            if (::chdir(directory.c_str()) != 0)
                ::_exit(127);
            ::unsetenv("MORVEX_SIM_RIGS");
            ::unsetenv("MORVEX_SIM_FAIL");
            ::unsetenv("MORVEX_SIM_TRACE");
            ::execl(RIG_CAPTURE, RIG_CAPTURE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        err_ = ::fdopen(pipeEnds[0], "r");
    }
    ~CaptureProcess()
    {
        if (err_ != nullptr)
            std::fclose(err_);
    }

    pid_t pid() const { return pid_; }

    // Reads standard error up to the "Captured frame: n" line; false at its end.
    bool waitForFrame(int n)
    {
        const std::string wanted = "Captured frame: " + std::to_string(n) + "\n";
        char line[512];
        while (std::fgets(line, sizeof line, err_) != nullptr)
            if (wanted == line)
                return true;
        return false;
    }

    // Stops the capture and returns its peak resident size in kB.
    long stop()
    {
        ::kill(pid_, SIGINT);
        char line[512];
        while (std::fgets(line, sizeof line, err_) != nullptr) {
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        return usage.ru_maxrss;
    }

private:
    pid_t pid_ = -1;
    FILE* err_ = nullptr;
};

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void BM_RigCapture(benchmark::State& state)
{
    constexpr int kWarmUp = kWarmUpFrameSets;
    constexpr int kMeasured = 200; // frame sets timed per iteration
    long frameSets = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::filesystem::path directory = freshDirectory("capture-run");
        CaptureProcess capture(directory);
        if (!capture.waitForFrame(kWarmUp))
            state.SkipWithError("rig_capture ended early");
        const auto start = Clock::now();
        if (!capture.waitForFrame(kWarmUp + kMeasured))
            state.SkipWithError("rig_capture ended early");
        const auto end = Clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        capture.stop();
        std::filesystem::remove_all(directory);
        frameSets += kMeasured;
    }
    state.counters["frame_sets_per_s"] = benchmark::Counter(static_cast<double>(frameSets), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(frameSets) * bytesPerFrameSet / 1e6, benchmark::Counter::kIsRate);
    state.counters["floor_frame_sets_per_s"] = floorFrameSetsPerSecond;
    if (floorFrameSetsPerSecond > 0 && seconds > 0)
        state.counters["ratio_to_floor"] = frameSets / seconds / floorFrameSetsPerSecond;
}

void BM_RigCaptureMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const std::filesystem::path directory = freshDirectory("capture-memory");
        CaptureProcess capture(directory);
        std::map<int, long> resident;
        for (int frame : {10, 100, 500, 1000}) {
            if (!capture.waitForFrame(frame)) {
                state.SkipWithError("rig_capture ended early");
                break;
            }
            resident[frame] = residentKb(capture.pid());
        }
        const long peakKb = capture.stop();
        std::filesystem::remove_all(directory);
        for (const auto& [frame, kb] : resident)
            state.counters["rss_MB_at_" + std::to_string(frame)] = static_cast<double>(kb) / 1024.0;
        state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
    }
}

} // namespace

// The floor first, so the capture can be compared with it in the same run.
BENCHMARK(BM_ImwriteFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RigCapture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RigCaptureMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
