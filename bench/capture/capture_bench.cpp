// rig_capture against the default simulated rig, in one run:
// - the floor: one thread that reads each frame set from the stand-in and
//   writes its raw frame files with the common atomic writer, as the capture
//   did while it wrote on its reading thread;
// - rig_capture's own rate with a new frame set at every read;
// - the highest paced frame rate at which a 10 s capture misses nothing;
// - what a 1 s stall of writing costs at 10 frame sets per second;
// - the peak resident memory over 2000 frame sets read as fast as the
//   stand-in delivers them.
//
// RIG_CAPTURE_BENCH_PROGRAM names another rig_capture to measure (an older
// build, for figures before a change). Such a build may lack the test build's
// write gate: its stall is then made by stopping the whole process for the
// second, which for a capture that writes on its reading thread is the same.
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
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "image_bridge.h"
#include "image_file_writer.h"
#include "kyvra.h"
#include "recording_layout.h"
#include "recording_timestamps.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame sets read and written before a rate is timed.
constexpr int kWarmUpFrameSets = 20;

// Frame sets per second of the floor, for the ratios of the others.
double floorFrameSetsPerSecond = 0;
double bytesPerFrameSet = 0;

const char* captureProgram()
{
    const char* other = std::getenv("RIG_CAPTURE_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? other : RIG_CAPTURE;
}

bool hasWriteGate()
{
    return std::getenv("RIG_CAPTURE_BENCH_PROGRAM") == nullptr;
}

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

void BM_OneThreadFloor(benchmark::State& state)
{
    const std::filesystem::path directory = freshDirectory("capture-floor");
    for (const char* name : {"MORVEX_SIM_RIGS", "MORVEX_SIM_FAIL", "MORVEX_SIM_TRACE", "MORVEX_SIM_FPS"})
        ::unsetenv(name);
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

    ImageFileWriter writer;
    int frame = 0;
    double bytes = 0;
    // One frame set: read, write each raw image, release it.
    auto captureFrameSet = [&] {
        int status;
        while ((status = kyvraDeviceReadData(device, sensors, types.data(), nullptr, images.data(), 1)) ==
               KYVRA_NO_DATA) {
        }
        check(status);
        ++frame;
        for (int k = 0; k < sensors; ++k) {
            cv::Mat view;
            convertRawImage(*images[static_cast<size_t>(k)], view);
            if (!writer.write((directory / rawFrameFileName(frame, k)).string(), view))
                std::abort();
            kyvraFreeImage(images[static_cast<size_t>(k)]);
            bytes += 1078.0 + static_cast<double>(view.cols) * view.rows; // 8-bit BMP with its palette
        }
    };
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

// rig_capture as a child in its own directory, with its standard error on
// a pipe, read line by line.
class CaptureProcess {
public:
    CaptureProcess(const std::filesystem::path& directory, const std::map<std::string, std::string>& env)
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
            for (const char* name : {"MORVEX_SIM_RIGS", "MORVEX_SIM_FAIL", "MORVEX_SIM_TRACE", "MORVEX_SIM_FPS"})
                ::unsetenv(name);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(captureProgram(), captureProgram(), static_cast<char*>(nullptr));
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

    // Stops the capture, reads standard error to its end and waits for the
    // process. Returns its peak resident size in kB; `lastLine` gets the
    // last line it printed.
    long stop(std::string* lastLine = nullptr)
    {
        ::kill(pid_, SIGINT);
        char line[512];
        std::string last;
        while (std::fgets(line, sizeof line, err_) != nullptr)
            last = line;
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        if (lastLine != nullptr)
            *lastLine = last;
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

// M of a closing line "Captured N frame sets, M missed"; -1 without a count.
long missedOf(const std::string& closing)
{
    const size_t comma = closing.find(", ");
    if (closing.rfind("Captured ", 0) != 0 || comma == std::string::npos)
        return -1;
    return std::atol(closing.c_str() + comma + 2);
}

void BM_RigCaptureUnpaced(benchmark::State& state)
{
    constexpr int kMeasured = 200; // frame sets timed per iteration
    long frameSets = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::filesystem::path directory = freshDirectory("capture-run");
        CaptureProcess capture(directory, {});
        if (!capture.waitForFrame(kWarmUpFrameSets))
            state.SkipWithError("rig_capture ended early");
        const auto start = Clock::now();
        if (!capture.waitForFrame(kWarmUpFrameSets + kMeasured))
            state.SkipWithError("rig_capture ended early");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        capture.stop();
        std::filesystem::remove_all(directory);
        frameSets += kMeasured;
    }
    state.counters["frame_sets_per_s"] = benchmark::Counter(static_cast<double>(frameSets), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(frameSets) * bytesPerFrameSet / 1e6, benchmark::Counter::kIsRate);
    if (floorFrameSetsPerSecond > 0 && seconds > 0)
        state.counters["ratio_to_floor"] = frameSets / seconds / floorFrameSetsPerSecond;
}

// Frame sets missed by a 10 s capture at `fps`, from its closing line.
long missedInTenSeconds(double fps)
{
    const std::filesystem::path directory = freshDirectory("capture-paced");
    CaptureProcess capture(directory, {{"MORVEX_SIM_FPS", std::to_string(fps)}});
    long missed = -1;
    if (capture.waitForFrame(1)) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::string closing;
        capture.stop(&closing);
        missed = missedOf(closing);
    } else {
        capture.stop();
    }
    std::filesystem::remove_all(directory);
    return missed;
}

void BM_HighestLosslessRate(benchmark::State& state)
{
    double highest = 0;
    int captures = 0;
    for (auto _ : state) {
        // Up from the floor's rate by halves of the last step until a
        // capture misses, then halve the interval three times.
        double lossless = 0;
        double lossy = 0;
        double fps = floorFrameSetsPerSecond > 1 ? floorFrameSetsPerSecond : 10;
        while (lossy == 0 && fps < 2000) {
            ++captures;
            if (missedInTenSeconds(fps) == 0) {
                lossless = fps;
                fps *= 1.5;
            } else {
                lossy = fps;
            }
        }
        if (lossless == 0) {
            // Lossy already at the floor's rate: look below it.
            for (fps = lossy / 1.5; fps >= 1 && lossless == 0; fps /= 1.5) {
                ++captures;
                if (missedInTenSeconds(fps) == 0)
                    lossless = fps;
                else
                    lossy = fps;
            }
        }
        for (int i = 0; i < 3 && lossless > 0 && lossy > 0; ++i) {
            const double middle = 0.5 * (lossless + lossy);
            ++captures;
            if (missedInTenSeconds(middle) == 0)
                lossless = middle;
            else
                lossy = middle;
        }
        highest = lossless;
    }
    state.counters["lossless_fps"] = highest;
    state.counters["captures"] = captures;
    if (floorFrameSetsPerSecond > 0)
        state.counters["ratio_to_floor"] = highest / floorFrameSetsPerSecond;
}

// Frame sets the device numbered from frame set `from` on that the capture
// did not record, from timestamps.csv (the default rig counts by one).
long missedFrom(const std::filesystem::path& directory, int from)
{
    std::vector<FrameTimestamp> stamps;
    if (!readTimestamps((directory / kTimestampsFileName).string(), stamps))
        return -1;
    long missed = 0;
    int64_t lastIndex = -1;
    for (const FrameTimestamp& stamp : stamps) {
        if (stamp.sensor != 0 || stamp.frame < from)
            continue;
        if (lastIndex >= 0)
            missed += stamp.index - lastIndex - 1;
        lastIndex = stamp.index;
    }
    return missed;
}

void BM_WriteStallAtTenFps(benchmark::State& state)
{
    constexpr int kStallAt = 20;
    long lost = 0;
    for (auto _ : state) {
        const std::filesystem::path directory = freshDirectory("capture-stall");
        const std::filesystem::path gate = directory.parent_path() / (directory.filename().string() + ".gate");
        CaptureProcess capture(directory, {{"MORVEX_SIM_FPS", "10"}, {"RIG_CAPTURE_TEST_WRITE_GATE", gate.string()}});
        if (!capture.waitForFrame(kStallAt)) {
            state.SkipWithError("rig_capture ended early");
            break;
        }
        if (hasWriteGate()) {
            std::ofstream(gate.string()).put('\n'); // writing waits while the gate is there
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::filesystem::remove(gate);
        } else {
            ::kill(capture.pid(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ::kill(capture.pid(), SIGCONT);
        }
        if (!capture.waitForFrame(kStallAt + 30))
            state.SkipWithError("rig_capture ended early");
        capture.stop();
        lost = missedFrom(directory, kStallAt);
        std::filesystem::remove_all(directory);
    }
    state.counters["frame_sets_lost"] = static_cast<double>(lost);
}

void BM_PeakMemoryOver2000FrameSets(benchmark::State& state)
{
    for (auto _ : state) {
        const std::filesystem::path directory = freshDirectory("capture-memory");
        CaptureProcess capture(directory, {});
        std::map<int, long> resident;
        for (int frame : {10, 100, 500, 1000, 2000}) {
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

// The floor first, so the others can be compared with it in the same run.
BENCHMARK(BM_OneThreadFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RigCaptureUnpaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HighestLosslessRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriteStallAtTenFps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeakMemoryOver2000FrameSets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
