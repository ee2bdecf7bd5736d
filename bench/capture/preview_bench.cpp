// The live preview's cost, in process, on the stand-in's default rig (five
// colour sensors of 752 x 480): one viewer, frame sets offered as a capture
// at 10 frame sets per second offers them, for kSeconds seconds.
// - preview_cpu_ms: processor time of the whole process per published
//   picture, less the offering thread's own (development, stitching, JPEG
//   encoding, on every thread the library and OpenCV use);
// - offer_cpu_us: the offering (capture) thread's processor time per offer,
//   the copy of a frame set when the worker takes one included;
// - latency_median_ms, latency_p95_ms: from the moment the frame set was
//   read to its picture being published for the viewers;
// - published_fps: pictures published per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvra.h"
#include "preview_exchange.h"
#include "preview_worker.h"
#include "rig_values.h"
#include "test_recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 20;
constexpr auto kFrameInterval = std::chrono::milliseconds(100);

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_PreviewAtTenFps(benchmark::State& state)
{
    if (kyvraInitialize() != KYVRA_SUCCESS)
        throw std::runtime_error("kyvraInitialize failed");
    const TestRecording recording = defaultRigRecording();
    std::vector<std::vector<cv::Mat>> frameSets;
    for (int f = 1; f <= 3; ++f)
        frameSets.push_back(rawTestFrameSet(recording, f));

    for (auto _ : state) {
        PreviewExchange exchange;
        PreviewWorker worker(exchange, readRigValues(deviceInfoText(recording)));
        while (!worker.setUpDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        // The viewer: notes when each picture arrives.
        std::vector<double> latencies;
        std::atomic<bool> watching{true};
        std::thread viewer([&] {
            const PreviewExchange::Viewer counted(exchange);
            uint64_t seen = 0;
            while (watching) {
                std::shared_ptr<const PreviewPicture> picture = exchange.waitNewer(seen, std::chrono::milliseconds(200));
                if (!picture || picture->frameSet <= seen)
                    continue;
                seen = picture->frameSet;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - picture->readAt).count());
            }
        });
        while (!exchange.wanted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const double offeringBefore = cpuSeconds(RUSAGE_THREAD);
        const uint64_t publishedBefore = worker.published();
        const Clock::time_point start = Clock::now();
        uint64_t offers = 0;
        Clock::time_point next = start;
        while (next < start + std::chrono::seconds(kSeconds)) {
            std::this_thread::sleep_until(next);
            ++offers;
            worker.offer().offer(offers, Clock::now(), frameSets[offers % 3], 0, 1000);
            next += kFrameInterval;
        }
        const double offeringCpu = cpuSeconds(RUSAGE_THREAD) - offeringBefore;
        const double processCpu = cpuSeconds(RUSAGE_SELF) - processBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t published = worker.published() - publishedBefore;
        watching = false;
        viewer.join();

        state.SetIterationTime(seconds);
        state.counters["preview_cpu_ms"] =
            published > 0 ? (processCpu - offeringCpu) * 1e3 / static_cast<double>(published) : 0;
        state.counters["offer_cpu_us"] = offeringCpu * 1e6 / static_cast<double>(offers);
        state.counters["latency_median_ms"] = percentile(latencies, 0.5);
        state.counters["latency_p95_ms"] = percentile(latencies, 0.95);
        state.counters["published_fps"] = static_cast<double>(published) / seconds;
        state.counters["offered"] = static_cast<double>(offers);
        state.counters["taken"] = static_cast<double>(worker.offer().takenCount());
    }
    kyvraShutdown();
}

} // namespace

BENCHMARK(BM_PreviewAtTenFps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
