// The preview worker of rig_capture and the one slot it takes frame sets
// from: the capture's thread never waits for it, it holds at most one frame
// set, develops nothing without a viewer or while the writers are behind,
// and shows a refused blender's reason with the sensors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "kyvra.h"
#include "preview/preview_exchange.h"
#include "preview_offer.h"
#include "preview_pictures.h"
#include "preview_worker.h"
#include "development/rig_values.h"
#include "test_recording.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are stretched on a slow machine or under an emulator.
milliseconds scaled(milliseconds wait)
{
    const char* factor = std::getenv("RIG_TEST_TIME_FACTOR");
    const double f = factor != nullptr ? std::atof(factor) : 1.0;
    return milliseconds(static_cast<long long>(wait.count() * (f > 0 ? f : 1.0)));
}

// The queue's figures of an offer: empty, or more than half of its bound.
constexpr uint64_t kBound = 1000;
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kOverHalf = 501;

// Offers frame sets as a capture at 10 frame sets a second would, until
// `done` says so or the time is up; true when `done` said so. `taken`, when
// given, is told the frame number of every offer the slot took.
bool offerUntil(PreviewOffer& offer, const TestRecording& recording, uint64_t queueBytes,
                const std::function<bool()>& done, milliseconds limit = std::chrono::seconds(30),
                const std::function<void(uint64_t)>& taken = {})
{
    const Clock::time_point end = Clock::now() + scaled(limit);
    uint64_t frameSet = 0;
    while (Clock::now() < end) {
        if (done())
            return true;
        ++frameSet;
        if (offer.offer(frameSet, Clock::now(), rawTestFrameSet(recording, static_cast<int>(frameSet % 3) + 1),
                        queueBytes, kBound) &&
            taken)
            taken(frameSet);
        std::this_thread::sleep_for(milliseconds(100));
    }
    return done();
}

// The offers the slot takes while frame sets are offered for `limit`.
uint64_t takenWhileOffering(PreviewOffer& offer, const TestRecording& recording, uint64_t queueBytes,
                            milliseconds limit)
{
    uint64_t taken = 0;
    offerUntil(offer, recording, queueBytes, [] { return false; }, limit, [&](uint64_t) { ++taken; });
    return taken;
}

// The pictures the exchange has shown whenever it is asked: each is one
// the worker developed and published since the last (one published in
// between two questions is not seen, so this counts at most as many as were
// published).
class PicturesSeen {
public:
    explicit PicturesSeen(const PreviewExchange& exchange) : exchange_(exchange) {}
    uint64_t count()
    {
        std::shared_ptr<const PreviewPicture> newest = exchange_.newest();
        if (newest != nullptr && newest != last_) {
            last_ = newest;
            ++count_;
        }
        return count_;
    }

private:
    const PreviewExchange& exchange_;
    std::shared_ptr<const PreviewPicture> last_;
    uint64_t count_ = 0;
};

cv::Mat decoded(const PreviewImage& image)
{
    return cv::imdecode(image.jpeg, cv::IMREAD_UNCHANGED);
}

class PreviewWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kyvraInitialize(), KYVRA_SUCCESS); }
    void TearDown() override { kyvraShutdown(); }
};

} // namespace

TEST(PreviewOffer, TakesAFrameSetOnlyWhenAskedAndHoldsAtMostOne)
{
    const TestRecording recording = monoRecording(2);
    PreviewOffer offer(recording.sensorCount, cv::Size(recording.width, recording.height));
    const std::vector<cv::Mat> first = rawTestFrameSet(recording, 1);
    const std::vector<cv::Mat> second = rawTestFrameSet(recording, 2);
    const Clock::time_point readAt = Clock::now();

    EXPECT_FALSE(offer.offer(1, readAt, first, kEmpty, kBound)) << "the worker did not ask";
    offer.askForOne();
    EXPECT_TRUE(offer.offer(2, readAt, first, kEmpty, kBound));
    // The worker is busy with frame set 2: the next offers are declined at
    // once, and the one held stays as it was.
    for (uint64_t frameSet = 3; frameSet < 10; ++frameSet)
        EXPECT_FALSE(offer.offer(frameSet, Clock::now(), second, kEmpty, kBound)) << frameSet;
    ASSERT_TRUE(offer.waitForOne(milliseconds(0)));
    EXPECT_EQ(offer.taken().frameSet, 2u);
    EXPECT_EQ(offer.taken().readAt, readAt);
    ASSERT_EQ(offer.taken().images.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(cv::norm(offer.taken().images[k], first[k], cv::NORM_INF), 0.0) << k;
        EXPECT_NE(offer.taken().images[k].data, first[k].data) << "a copy, not the capture's buffer";
    }

    // Withdrawn: nothing is taken until the worker asks again.
    offer.withdraw();
    EXPECT_FALSE(offer.offer(10, Clock::now(), second, kEmpty, kBound));
    offer.askForOne();
    EXPECT_TRUE(offer.offer(11, Clock::now(), second, kEmpty, kBound));
    ASSERT_TRUE(offer.waitForOne(milliseconds(0)));
    EXPECT_EQ(offer.taken().frameSet, 11u);
}

TEST(PreviewOffer, DeclinesEveryFrameSetWhileTheWritingQueueIsMoreThanHalfFull)
{
    const TestRecording recording = monoRecording(1);
    PreviewOffer offer(recording.sensorCount, cv::Size(recording.width, recording.height));
    const std::vector<cv::Mat> images = rawTestFrameSet(recording, 1);
    struct Case {
        uint64_t queueBytes;
        uint64_t bound;
        bool overHalf;
    };
    const Case cases[] = {
        {0, 1000, false},   {500, 1000, false}, {501, 1000, true},          {1000, 1000, true},
        {2, 5, false},      {3, 5, true},       {UINT64_MAX / 2, UINT64_MAX, false},
        {UINT64_MAX / 2 + 1, UINT64_MAX, true},
    };
    for (const Case& c : cases) {
        offer.askForOne();
        EXPECT_EQ(offer.offer(1, Clock::now(), images, c.queueBytes, c.bound), !c.overHalf)
            << c.queueBytes << " of " << c.bound;
        EXPECT_EQ(offer.queueOverHalf(), c.overHalf) << c.queueBytes << " of " << c.bound;
        offer.withdraw();
    }
}

TEST(PreviewOffer, AWaitingWorkerWakesForAFrameSetAndForItsClose)
{
    const TestRecording recording = monoRecording(1);
    PreviewOffer offer(recording.sensorCount, cv::Size(recording.width, recording.height));
    offer.askForOne();
    bool woke = false;
    std::thread worker([&] { woke = offer.waitForOne(scaled(std::chrono::seconds(30))); });
    EXPECT_TRUE(offer.offer(1, Clock::now(), rawTestFrameSet(recording, 1), kEmpty, kBound));
    worker.join();
    EXPECT_TRUE(woke);

    offer.withdraw();
    Clock::time_point returned;
    std::thread closing([&] {
        offer.waitForOne(scaled(std::chrono::seconds(30)));
        returned = Clock::now();
    });
    const Clock::time_point closedAt = Clock::now();
    offer.close();
    closing.join();
    EXPECT_LT(returned - closedAt, scaled(std::chrono::seconds(10))) << "woken by the close, not the time-out";
    EXPECT_TRUE(offer.closed());
}

TEST(PreviewPriority, LowersOnlyTheCallingThreadWithoutPrivileges)
{
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    int lowered = 0;
    bool done = false;
    std::thread thread([&] {
        done = lowerThisThreadsPriority();
        lowered = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    });
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(lowered, kPreviewNice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), before);
}

TEST(PreviewPictures, APanoramaWiderThan1920IsScaledDownKeepingItsAspect)
{
    struct Case {
        cv::Size size;
        cv::Size shown;
    };
    const Case cases[] = {
        {{1000, 149}, {1000, 149}},
        {{1920, 300}, {1920, 300}},
        {{3840, 600}, {1920, 300}},
        {{4000, 333}, {1920, 160}},
    };
    for (const Case& c : cases) {
        const cv::Mat panorama(c.size, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat shown = panoramaForPreview(panorama);
        EXPECT_EQ(shown.size(), c.shown) << c.size;
        const std::optional<PreviewImage> jpeg = encodePreviewImage(shown);
        ASSERT_TRUE(jpeg.has_value());
        EXPECT_EQ(cv::Size(jpeg->width, jpeg->height), c.shown);
        EXPECT_EQ(decoded(*jpeg).size(), c.shown);
    }
}

TEST_F(PreviewWorkerTest, DevelopsNothingWithoutAViewerAndTheNewestFrameSetOnceOneWatches)
{
    const TestRecording recording = defaultRigRecording();
    PreviewExchange exchange;
    PreviewWorker worker(exchange, readRigValues(deviceInfoText(recording)));
    PreviewOffer& offer = worker.offer();

    // No viewer yet: every offer is declined, nothing is developed.
    EXPECT_EQ(takenWhileOffering(offer, recording, kEmpty, milliseconds(500)), 0u);
    EXPECT_EQ(exchange.newest(), nullptr);
    EXPECT_EQ(exchange.blenderRefusal(), std::nullopt);

    std::shared_ptr<const PreviewPicture> picture;
    PicturesSeen pictures(exchange);
    // One frame set at a time: the frame set taken before is published by
    // the time the next is taken.
    std::optional<uint64_t> takenBefore;
    bool oneAtATime = true;
    const auto taken = [&](uint64_t frameSet) {
        if (takenBefore) {
            const std::shared_ptr<const PreviewPicture> newest = exchange.newest();
            oneAtATime = oneAtATime && newest != nullptr && newest->frameSet >= *takenBefore;
        }
        takenBefore = frameSet;
    };
    {
        const PreviewExchange::Viewer viewer(exchange);
        ASSERT_TRUE(offerUntil(
            offer, recording, kEmpty, [&] { return pictures.count() >= 2; }, std::chrono::seconds(30), taken));
        picture = exchange.newest();
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_GE(picture->frameSet, 1u);
    EXPECT_LE(picture->readAt, Clock::now());
    ASSERT_TRUE(picture->panorama.has_value());
    const cv::Mat panorama = decoded(*picture->panorama);
    EXPECT_EQ(panorama.size(), cv::Size(picture->panorama->width, picture->panorama->height));
    EXPECT_EQ(panorama.channels(), 3);
    EXPECT_GT(cv::norm(panorama, cv::NORM_L1), 0.0) << "not a blank panorama";
    ASSERT_EQ(picture->sensors.size(), static_cast<size_t>(recording.sensorCount));
    for (const PreviewImage& sensor : picture->sensors)
        EXPECT_EQ(decoded(sensor).size(), cv::Size(recording.width, recording.height));
    EXPECT_TRUE(oneAtATime);

    // The viewer has gone: once the worker has looked again (it does at
    // least every tenth of a second when nothing is offered), it takes
    // nothing more.
    std::this_thread::sleep_for(scaled(milliseconds(1000)));
    EXPECT_EQ(takenWhileOffering(offer, recording, kEmpty, milliseconds(500)), 0u);
}

TEST_F(PreviewWorkerTest, PausesWhileTheWritingQueueIsMoreThanHalfFull)
{
    const TestRecording recording = monoRecording(2);
    PreviewExchange exchange;
    PreviewWorker worker(exchange, readRigValues(deviceInfoText(recording)));
    const PreviewExchange::Viewer viewer(exchange);

    PicturesSeen pictures(exchange);
    ASSERT_TRUE(offerUntil(worker.offer(), recording, kEmpty, [&] { return pictures.count() >= 1; }));
    ASSERT_TRUE(offerUntil(worker.offer(), recording, kOverHalf, [&] { return exchange.paused(); }));
    // Paused: whatever is offered now, nothing more is taken.
    EXPECT_EQ(takenWhileOffering(worker.offer(), recording, kOverHalf, milliseconds(500)), 0u);
    EXPECT_TRUE(exchange.paused());

    const uint64_t seen = pictures.count();
    ASSERT_TRUE(offerUntil(worker.offer(), recording, kEmpty,
                           [&] { return !exchange.paused() && pictures.count() > seen; }));
}

TEST_F(PreviewWorkerTest, ARefusedBlenderIsSaidAndTheSensorsAreStillShown)
{
    const TestRecording recording = defaultRigRecording();
    PreviewExchange exchange;
    // The stitching crop (token 16) at a value the blender refuses.
    PreviewWorker worker(exchange, readRigValues(withToken(deviceInfoText(recording), 16, "2")));
    const PreviewExchange::Viewer viewer(exchange);

    PicturesSeen pictures(exchange);
    ASSERT_TRUE(offerUntil(worker.offer(), recording, kEmpty, [&] { return pictures.count() >= 1; }));
    const std::optional<std::string> refusal = exchange.blenderRefusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("stitching crop"), std::string::npos) << *refusal;
    const std::shared_ptr<const PreviewPicture> picture = exchange.newest();
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->panorama.has_value());
    ASSERT_EQ(picture->sensors.size(), static_cast<size_t>(recording.sensorCount));
    for (const PreviewImage& sensor : picture->sensors)
        EXPECT_EQ(decoded(sensor).size(), cv::Size(recording.width, recording.height));
}

TEST_F(PreviewWorkerTest, ARigTheDevelopmentCannotTakeIsSaidAndNothingIsTaken)
{
    const TestRecording recording = defaultRigRecording();
    PreviewExchange exchange;
    PreviewWorker worker(exchange, readRigValues(withToken(deviceInfoText(recording), 0, "other-rig")));
    const PreviewExchange::Viewer viewer(exchange);

    // The set-up is over once the exchange says why nothing is developed.
    ASSERT_TRUE(offerUntil(worker.offer(), recording, kEmpty, [&] { return exchange.blenderRefusal().has_value(); }));
    EXPECT_EQ(takenWhileOffering(worker.offer(), recording, kEmpty, milliseconds(500)), 0u);
    const std::optional<std::string> refusal = exchange.blenderRefusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("This example only works with"), std::string::npos) << *refusal;
}
