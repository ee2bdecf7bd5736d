// rig_capture against the default simulated rig, in one run:
// - the floor: one thread that reads each frame set from the stand-in and
//   writes its raw frame files with the common atomic writer, as the capture
//   did while it wrote on its reading thread;
// - rig_capture's own rate with a new frame set at every read;
// - the highest paced frame rate at which a 10 s capture misses nothing;
// - the same with the live preview on and one viewer of its stream, against
//   it with the preview off;
// - what a 1 s stall of writing costs at 10 frame sets per second;
// - the peak resident memory over 2000 frame sets read as fast as the
//   stand-in delivers them.
//
// RIG_CAPTURE_BENCH_PROGRAM names another rig_capture to measure (an older
// build, for figures before a change). Such a build may lack the test build's
// write gate: its stall is then made by stopping the whole process for the
// second, which for a capture that writes on its reading thread is the same.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "image_bridge/image_bridge.h"
#include "files/image_file_writer.h"
#include "kyvra.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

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
// a pipe, read line by line; `arguments` follow the program's name.
class CaptureProcess {
public:
    CaptureProcess(const std::filesystem::path& directory, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& arguments = {})
    {
        // Made before the fork: the child only calls what is safe there.
        std::vector<char*> argv{const_cast<char*>(captureProgram())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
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
            ::execv(captureProgram(), argv.data());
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

    // Reads standard error up to a line that begins with `prefix`, given in
    // `found`; false at its end.
    bool waitForLineStartingWith(const std::string& prefix, std::string& found)
    {
        char line[512];
        while (std::fgets(line, sizeof line, err_) != nullptr)
            if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0) {
                found = line;
                return true;
            }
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

// A client of the preview's /stream on 127.0.0.1:`port`. It connects and
// asks at once, then reads everything the server sends on a thread of its
// own until the server closes the connection, and for `limit` at the most.
class StreamViewer {
public:
    StreamViewer(int port, std::chrono::seconds limit) : deadline_(Clock::now() + limit)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
        thread_ = std::thread([this] { read(); });
    }
    ~StreamViewer()
    {
        leave_ = true;
        finish();
        if (socket_ >= 0)
            ::close(socket_);
    }
    StreamViewer(const StreamViewer&) = delete;
    StreamViewer& operator=(const StreamViewer&) = delete;

    bool connected() const { return socket_ >= 0; }

    // Waits for the reading to end: once the capture has ended its server
    // has closed the stream.
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // After finish(): the pictures and bytes received.
    long pictures() const { return pictures_; }
    double bytes() const { return bytes_; }

private:
    void read()
    {
        // Each picture of the stream comes with a part header of this type.
        const std::string part = "Content-Type: image/jpeg\r\n";
        std::string window; // the tail of what came before, and what just came
        char buffer[1 << 16];
        while (!leave_ && Clock::now() < deadline_) {
            pollfd ready{socket_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled < 0 && errno != EINTR)
                return;
            if (polled <= 0)
                continue;
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return;
            if (got < 0)
                continue;
            bytes_ += static_cast<double>(got);
            window.append(buffer, static_cast<size_t>(got));
            for (size_t at = window.find(part); at != std::string::npos; at = window.find(part, at + part.size()))
                ++pictures_;
            // A part header split between two reads is found in the next.
            size_t keep = 0;
            for (size_t n = std::min(window.size(), part.size() - 1); n > 0 && keep == 0; --n)
                if (window.compare(window.size() - n, n, part, 0, n) == 0)
                    keep = n;
            window.erase(0, window.size() - keep);
        }
    }

    const Clock::time_point deadline_;
    int socket_ = -1;
    std::atomic<bool> leave_{false};
    std::thread thread_;
    long pictures_ = 0;
    double bytes_ = 0;
};

// How the paced captures of a search are made: rig_capture's arguments, and
// whether one viewer watches the preview's stream (the preview given in the
// arguments) throughout each capture.
struct CaptureSetup {
    std::vector<std::string> arguments;
    bool viewer = false;
    std::map<std::string, std::string> env; // besides MORVEX_SIM_FPS
};

constexpr int kPacedSeconds = 10;

struct PacedCapture {
    long missed = -1; // from the closing line; -1 without one
    // Received by the viewer, over the capture.
    double viewerPicturesPerSecond = 0;
    double viewerBytesPerSecond = 0;
};

// A 10 s capture at `fps`, timed from its first frame set.
PacedCapture capturePaced(double fps, const CaptureSetup& setup)
{
    const std::filesystem::path directory = freshDirectory("capture-paced");
    PacedCapture result;
    {
        std::map<std::string, std::string> env = setup.env;
        env["MORVEX_SIM_FPS"] = std::to_string(fps);
        CaptureProcess capture(directory, env, setup.arguments);
        // The viewer connects as soon as the preview listens, before the rig
        // is opened, and watches to the end.
        std::unique_ptr<StreamViewer> viewer;
        std::string previewLine;
        if (setup.viewer && capture.waitForLineStartingWith("Preview at http://127.0.0.1:", previewLine)) {
            const int port = std::atoi(previewLine.c_str() + std::strlen("Preview at http://127.0.0.1:"));
            viewer = std::make_unique<StreamViewer>(port, std::chrono::seconds(kPacedSeconds + 60));
        }
        if ((!setup.viewer || (viewer && viewer->connected())) && capture.waitForFrame(1)) {
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(kPacedSeconds));
            std::string closing;
            capture.stop(&closing);
            result.missed = missedOf(closing);
            if (viewer) {
                viewer->finish();
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                result.viewerPicturesPerSecond = static_cast<double>(viewer->pictures()) / seconds;
                result.viewerBytesPerSecond = viewer->bytes() / seconds;
            }
        } else {
            capture.stop();
        }
    }
    std::filesystem::remove_all(directory);
    return result;
}

struct LosslessRate {
    double fps = 0; // 0 when even 1 frame set a second was lossy
    int captures = 0;
    int failedCaptures = 0; // without a closing line, taken as lossy
    PacedCapture atFps;     // the capture at `fps`
};

// The highest paced rate at which a 10 s capture misses nothing: up from
// `startFps` by halves of the last step until a capture misses, then the
// interval halved `halvings` times.
LosslessRate highestLosslessRate(double startFps, const CaptureSetup& setup, int halvings)
{
    LosslessRate rate;
    double lossy = 0;
    // True when the capture at `fps` missed nothing.
    auto lossless = [&](double fps) {
        ++rate.captures;
        const PacedCapture capture = capturePaced(fps, setup);
        if (capture.missed < 0)
            ++rate.failedCaptures;
        if (capture.missed != 0)
            return false;
        rate.fps = fps;
        rate.atFps = capture;
        return true;
    };
    double fps = startFps;
    while (lossy == 0 && fps < 2000) {
        if (lossless(fps))
            fps *= 1.5;
        else
            lossy = fps;
    }
    if (rate.fps == 0) {
        // Lossy already at the start: look below it.
        for (fps = lossy / 1.5; fps >= 1 && rate.fps == 0; fps /= 1.5)
            if (!lossless(fps))
                lossy = fps;
    }
    for (int i = 0; i < halvings && rate.fps > 0 && lossy > 0; ++i) {
        const double middle = 0.5 * (rate.fps + lossy);
        if (!lossless(middle))
            lossy = middle;
    }
    return rate;
}

double searchStartFps()
{
    return floorFrameSetsPerSecond > 1 ? floorFrameSetsPerSecond : 10;
}

void BM_HighestLosslessRate(benchmark::State& state)
{
    LosslessRate highest;
    int captures = 0;
    for (auto _ : state) {
        highest = highestLosslessRate(searchStartFps(), {}, 3);
        captures += highest.captures;
    }
    state.counters["lossless_fps"] = highest.fps;
    state.counters["captures"] = captures;
    if (floorFrameSetsPerSecond > 0)
        state.counters["ratio_to_floor"] = highest.fps / floorFrameSetsPerSecond;
}

// The highest lossless rate of a capture set up as `base` against one set up
// as `changed`, both searched from the same start, as counters
// lossless_fps_<baseName> and lossless_fps_<changedName>, the ratio, and the
// lowest and highest of each. The interval is halved five times, not three:
// a step of about 1.5 % instead of 6 %, fine enough for a ratio near 1. Near
// its limit a capture misses frame sets now and then whatever runs beside
// it, so one search of each says little: three rounds of both, in turns
// (base first, then changed first, then base first), so that a change of the
// machine's load meets both alike, and the medians of each are compared.
// The median round of `changed`'s rate comes back.
LosslessRate compareLosslessRates(benchmark::State& state, const CaptureSetup& base, const std::string& baseName,
                                  const CaptureSetup& changed, const std::string& changedName)
{
    constexpr int kHalvings = 5;
    constexpr int kRounds = 3;
    std::vector<LosslessRate> before;
    std::vector<LosslessRate> after;
    int captures = 0;
    int failedCaptures = 0;
    for (auto _ : state) {
        const double start = searchStartFps();
        for (int round = 0; round < kRounds; ++round) {
            const bool baseFirst = round % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool changedTurn = baseFirst == (turn == 1);
                LosslessRate rate = highestLosslessRate(start, changedTurn ? changed : base, kHalvings);
                captures += rate.captures;
                failedCaptures += rate.failedCaptures;
                (changedTurn ? after : before).push_back(rate);
            }
        }
    }
    const auto byFps = [](const LosslessRate& a, const LosslessRate& b) { return a.fps < b.fps; };
    // The round whose rate is the median, of each.
    auto median = [&](std::vector<LosslessRate> rates) {
        std::sort(rates.begin(), rates.end(), byFps);
        return rates[rates.size() / 2];
    };
    const LosslessRate baseMedian = median(before);
    const LosslessRate changedMedian = median(after);
    state.counters["lossless_fps_" + baseName] = baseMedian.fps;
    state.counters["lossless_fps_" + changedName] = changedMedian.fps;
    state.counters["ratio"] = baseMedian.fps > 0 ? changedMedian.fps / baseMedian.fps : 0;
    state.counters[baseName + "_lowest"] = std::min_element(before.begin(), before.end(), byFps)->fps;
    state.counters[baseName + "_highest"] = std::max_element(before.begin(), before.end(), byFps)->fps;
    state.counters[changedName + "_lowest"] = std::min_element(after.begin(), after.end(), byFps)->fps;
    state.counters[changedName + "_highest"] = std::max_element(after.begin(), after.end(), byFps)->fps;
    state.counters["captures"] = captures;
    state.counters["failed_captures"] = failedCaptures;
    return changedMedian;
}

// The highest lossless rate with the preview on and one viewer of its stream,
// against it with the preview off.
void BM_LosslessRateWithPreview(benchmark::State& state)
{
    const CaptureSetup withPreview{{"--preview=127.0.0.1:0"}, true, {}};
    const LosslessRate previewMedian = compareLosslessRates(state, CaptureSetup{}, "off", withPreview, "preview");
    // What the viewer received in the capture at the preview's median lossless rate.
    state.counters["viewer_pictures_per_s"] = previewMedian.atFps.viewerPicturesPerSecond;
    state.counters["viewer_MB_per_s"] = previewMedian.atFps.viewerBytesPerSecond / 1e6;
}

// The highest lossless rate with checksums.xxh128 written (as always) against
// it without, through the test build's hook that turns the checksums off:
// what the checksum of every file, made as it is written, costs the capture.
void BM_LosslessRateWithChecksums(benchmark::State& state)
{
    const CaptureSetup without{{}, false, {{"RIG_CAPTURE_TEST_NO_CHECKSUMS", "1"}}};
    compareLosslessRates(state, without, "without_checksums", CaptureSetup{}, "checksums");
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
BENCHMARK(BM_LosslessRateWithPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LosslessRateWithChecksums)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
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
