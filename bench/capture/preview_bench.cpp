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
// - published_fps: pictures published per second, as the viewer saw them;
// - taken: the offers the worker took.
// Measured once the worker has published its first picture: its set-up and
// first development are not part of it.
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
#include "preview/preview_channel.h"
#include "preview/preview_exchange.h"
#include "preview_worker.h"
#include "development/rig_values.h"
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

    const PreviewChannelShape shape{recording.sensorCount,
                                    static_cast<uint64_t>(recording.width) * static_cast<uint64_t>(recording.height), 0};
    std::vector<std::vector<RawImageView>> views;
    for (const std::vector<cv::Mat>& frameSet : frameSets) {
        views.emplace_back();
        for (const cv::Mat& image : frameSet)
            views.back().push_back(RawImageView{image.data, image.rows, image.cols, image.step[0]});
    }
    for (auto _ : state) {
        // The channel in this process: the offering thread as the capture.
        std::vector<uint64_t> control(kPreviewControlBytes / sizeof(uint64_t));
        std::vector<uint64_t> data(previewDataBytes(shape) / sizeof(uint64_t) + 1);
        PreviewFeed feed(control.data(), data.data(), shape, std::string());
        PreviewIntake intake(control.data(), data.data(), previewDataBytes(shape));
        PreviewExchange exchange;
        PreviewWorker worker(exchange, intake, readRigValues(deviceInfoText(recording)));

        // The viewer: notes when each picture arrives, once measuring.
        std::vector<double> latencies;
        std::atomic<bool> watching{true};
        std::atomic<bool> measuring{false};
        std::atomic<uint64_t> seenBefore{0};
        uint64_t published = 0;
        std::thread viewer([&] {
            const PreviewExchange::Viewer counted(exchange);
            uint64_t seen = 0;
            while (watching) {
                std::shared_ptr<const PreviewPicture> picture = exchange.waitNewer(seen, std::chrono::milliseconds(200));
                if (!picture || picture->frameSet <= seen)
                    continue;
                seen = picture->frameSet;
                if (!measuring) {
                    ++seenBefore;
                    continue;
                }
                ++published;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - picture->readAt).count());
            }
        });
        while (exchange.viewers() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        // Frame sets offered until the first picture: the set-up is done.
        uint64_t offers = 0;
        const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(2);
        while (seenBefore == 0) {
            if (Clock::now() > giveUp)
                throw std::runtime_error("the preview published no picture");
            ++offers;
            feed.offer(offers, Clock::now(), views[offers % 3]);
            std::this_thread::sleep_for(kFrameInterval);
        }
        measuring = true;

        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const double offeringBefore = cpuSeconds(RUSAGE_THREAD);
        const Clock::time_point start = Clock::now();
        const uint64_t offersBefore = offers;
        uint64_t taken = 0;
        Clock::time_point next = start;
        while (next < start + std::chrono::seconds(kSeconds)) {
            std::this_thread::sleep_until(next);
            ++offers;
            if (feed.offer(offers, Clock::now(), views[offers % 3]))
                ++taken;
            next += kFrameInterval;
        }
        const double offeringCpu = cpuSeconds(RUSAGE_THREAD) - offeringBefore;
        const double processCpu = cpuSeconds(RUSAGE_SELF) - processBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        watching = false;
        viewer.join();
        offers -= offersBefore;

        state.SetIterationTime(seconds);
        state.counters["preview_cpu_ms"] =
            published > 0 ? (processCpu - offeringCpu) * 1e3 / static_cast<double>(published) : 0;
        state.counters["offer_cpu_us"] = offeringCpu * 1e6 / static_cast<double>(offers);
        state.counters["latency_median_ms"] = percentile(latencies, 0.5);
        state.counters["latency_p95_ms"] = percentile(latencies, 0.95);
        state.counters["published_fps"] = static_cast<double>(published) / seconds;
        state.counters["offered"] = static_cast<double>(offers);
        state.counters["taken"] = static_cast<double>(taken);
    }
    kyvraShutdown();
}

} // namespace

BENCHMARK(BM_PreviewAtTenFps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
