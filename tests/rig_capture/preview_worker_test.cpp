// The preview's worker and the channel it takes frame sets from: the
// capture's side never waits and copies a frame set only when the preview
// asked for one, the newest stays in its slot, the worker develops nothing
// without a viewer or while the writers are behind, and shows a refused
// blender's reason with the sensors.
#include <gtest/gtest.h>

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
#include "preview/preview_channel.h"
#include "preview/preview_exchange.h"
#include "preview_pictures.h"
#include "preview_sink.h"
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

std::vector<RawImageView> viewsOf(const std::vector<cv::Mat>& images)
{
    std::vector<RawImageView> views;
    for (const cv::Mat& image : images)
        views.push_back(RawImageView{image.data, image.rows, image.cols, image.step[0]});
    return views;
}

// The channel of a capture and its preview in one process: both pieces of
// memory, the capture's side and the preview's.
struct Channel {
    explicit Channel(const TestRecording& recording, const std::string& rigText = "rig")
        : shape{recording.sensorCount, static_cast<uint64_t>(recording.width) * static_cast<uint64_t>(recording.height),
                rigText.size()},
          control(kPreviewControlBytes / sizeof(uint64_t)), data(previewDataBytes(shape) / sizeof(uint64_t) + 1),
          feed(control.data(), data.data(), shape, rigText), intake(control.data(), data.data(), previewDataBytes(shape))
    {
    }
    PreviewChannelShape shape;
    std::vector<uint64_t> control;
    std::vector<uint64_t> data;
    PreviewFeed feed;
    PreviewIntake intake;
};

// The queue's state of a frame set: empty, or more than half of its bound.
constexpr uint64_t kBound = 1000;
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kOverHalf = 501;

// Hands frame sets to the preview's sink as a capture at 10 frame sets a
// second would, until `done` says so or the time is up; true when `done`
// said so. `taken`, when given, is told the number of every frame set the
// channel took.
bool offerUntil(Channel& channel, PreviewSink& sink, const TestRecording& recording, uint64_t queueBytes,
                const std::function<bool()>& done, milliseconds limit = std::chrono::seconds(30),
                const std::function<void(uint64_t)>& taken = {})
{
    const Clock::time_point end = Clock::now() + scaled(limit);
    int frameSet = 0;
    while (Clock::now() < end) {
        if (done())
            return true;
        ++frameSet;
        const uint64_t before = channel.intake.newest();
        CapturedFrameSet captured;
        captured.number = frameSet;
        captured.readAt = Clock::now();
        for (const cv::Mat& image : rawTestFrameSet(recording, frameSet % 3 + 1))
            captured.images.push_back(OwnedImage{image, nullptr});
        captured.queue.bytesBefore = queueBytes;
        captured.queue.bytesAfter = queueBytes;
        captured.queue.boundBytes = kBound;
        sink.take(captured);
        if (channel.intake.newest() > before && taken)
            taken(static_cast<uint64_t>(frameSet));
        std::this_thread::sleep_for(milliseconds(100));
    }
    return done();
}

// The frame sets the channel takes while they are handed over for `limit`
// (stretched by the time factor), and how many a preview that asks about
// once a second may take in the time that took: one a second, and `atEnds`
// more for the asks at either end.
struct TakenOverTime {
    uint64_t taken;
    uint64_t allowed;
};
uint64_t takenWhileOffering(Channel& channel, PreviewSink& sink, const TestRecording& recording, uint64_t queueBytes,
                            milliseconds limit);
TakenOverTime takenAboutOnceASecond(Channel& channel, PreviewSink& sink, const TestRecording& recording,
                                    milliseconds limit, uint64_t atEnds)
{
    const Clock::time_point began = Clock::now();
    const uint64_t taken = takenWhileOffering(channel, sink, recording, kEmpty, limit);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - began).count();
    return {taken, static_cast<uint64_t>(elapsed / 1000) + atEnds};
}

// The frame sets the channel takes while they are handed over for `limit`.
uint64_t takenWhileOffering(Channel& channel, PreviewSink& sink, const TestRecording& recording, uint64_t queueBytes,
                            milliseconds limit)
{
    uint64_t taken = 0;
    offerUntil(channel, sink, recording, queueBytes, [] { return false; }, limit, [&](uint64_t) { ++taken; });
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

TEST(PreviewChannel, TakesAFrameSetOnlyWhenAskedAndKeepsTheNewest)
{
    const TestRecording recording = monoRecording(2);
    Channel channel(recording, "the rig's text");
    EXPECT_EQ(channel.intake.rigText(), "the rig's text");
    EXPECT_EQ(channel.intake.sensorCount(), 2);
    const std::vector<cv::Mat> first = rawTestFrameSet(recording, 1);
    const std::vector<cv::Mat> second = rawTestFrameSet(recording, 2);
    const Clock::time_point readAt = Clock::now();

    EXPECT_FALSE(channel.feed.offer(1, readAt, viewsOf(first))) << "the preview did not ask";
    EXPECT_EQ(channel.intake.newest(), 0u);
    EXPECT_FALSE(channel.intake.takeNewest().has_value());
    channel.intake.want(true);
    EXPECT_TRUE(channel.feed.offer(2, readAt, viewsOf(first)));
    // One asked for, one taken: the next ones are declined at once.
    for (uint64_t frameSet = 3; frameSet < 10; ++frameSet)
        EXPECT_FALSE(channel.feed.offer(frameSet, Clock::now(), viewsOf(second))) << frameSet;
    EXPECT_EQ(channel.intake.newest(), 1u);

    // Taken twice: the newest stays in its slot, for a viewer who comes late.
    for (int again = 0; again < 2; ++again) {
        std::optional<PreviewIntake::FrameSet> taken = channel.intake.takeNewest();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->frameSet, 2u);
        EXPECT_EQ(taken->readAt, readAt);
        ASSERT_EQ(taken->images.size(), first.size());
        for (size_t k = 0; k < first.size(); ++k) {
            const RawImageView& image = taken->images[k];
            const cv::Mat view(image.rows, image.cols, CV_8UC1, const_cast<unsigned char*>(image.data), image.step);
            EXPECT_EQ(cv::norm(view, first[k], cv::NORM_INF), 0.0) << k;
            EXPECT_NE(image.data, first[k].data) << "a copy, not the capture's buffer";
        }
        channel.intake.release();
    }

    // While the preview reads the newest, the next goes into the other slot;
    // then, with both held, nothing is taken.
    std::optional<PreviewIntake::FrameSet> reading = channel.intake.takeNewest();
    ASSERT_TRUE(reading.has_value());
    channel.intake.want(true);
    EXPECT_TRUE(channel.feed.offer(11, Clock::now(), viewsOf(second)));
    channel.intake.want(true);
    EXPECT_FALSE(channel.feed.offer(12, Clock::now(), viewsOf(second))) << "the slot being read is not written";
    channel.intake.release();
    EXPECT_TRUE(channel.feed.offer(13, Clock::now(), viewsOf(second)));
    std::optional<PreviewIntake::FrameSet> newest = channel.intake.takeNewest();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->frameSet, 13u);
    EXPECT_EQ(newest->handedOver, 3u);
    channel.intake.release();

    // A frame set of another size, or with a sensor missing, is not taken.
    const TestRecording other = monoRecording(1);
    channel.intake.want(true);
    EXPECT_FALSE(channel.feed.offer(14, Clock::now(), viewsOf(rawTestFrameSet(other, 1))));
}

TEST(PreviewChannel, CarriesTheFiguresWhole)
{
    const TestRecording recording = monoRecording(1);
    Channel channel(recording);
    bool paused = true;
    EXPECT_FALSE(channel.intake.figures(paused).has_value()) << "none before the first";
    CaptureFigures figures;
    figures.frameSets = 42;
    figures.missed = 3;
    figures.lastGap = MissedRun{17, 3};
    figures.rateFps = 9.5;
    figures.queueBytes = 123;
    figures.queueBoundBytes = 4567;
    figures.diskFreeBytes = 1ull << 40;
    channel.feed.publishFigures(figures, false);
    std::optional<CaptureFigures> read = channel.intake.figures(paused);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(paused);
    EXPECT_EQ(read->frameSets, 42u);
    EXPECT_EQ(read->missed, 3u);
    ASSERT_TRUE(read->lastGap.has_value());
    EXPECT_EQ(read->lastGap->first, 17u);
    EXPECT_EQ(read->lastGap->count, 3u);
    EXPECT_EQ(read->rateFps, 9.5);
    EXPECT_EQ(read->queueBytes, 123u);
    EXPECT_EQ(read->queueBoundBytes, 4567u);
    EXPECT_EQ(read->diskFreeBytes, 1ull << 40);
    EXPECT_FALSE(read->secondsLeft.has_value());
    channel.feed.publishFigures(CaptureFigures{}, true);
    read = channel.intake.figures(paused);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(paused);
    EXPECT_FALSE(read->lastGap.has_value());
    EXPECT_FALSE(read->rateFps.has_value());
}

TEST(PreviewChannel, TheCaptureHoldsThePreviewBackWhileTheWritingQueueIsMoreThanHalfFull)
{
    const TestRecording recording = monoRecording(1);
    Channel channel(recording);
    PreviewSink sink(channel.feed);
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
        channel.intake.want(true);
        const uint64_t before = channel.intake.newest();
        CapturedFrameSet captured;
        captured.number = 1;
        for (const cv::Mat& image : rawTestFrameSet(recording, 1))
            captured.images.push_back(OwnedImage{image, nullptr});
        // The queue with this frame set in it: what /state shows as the
        // queue is what the pause is judged by.
        captured.queue.bytesBefore = 0;
        captured.queue.bytesAfter = c.queueBytes;
        captured.queue.boundBytes = c.bound;
        sink.take(captured);
        bool paused = false;
        const std::optional<CaptureFigures> figures = channel.intake.figures(paused);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->queueBytes, c.queueBytes);
        EXPECT_EQ(paused, c.overHalf) << c.queueBytes << " of " << c.bound;
        EXPECT_EQ(channel.intake.newest() > before, !c.overHalf) << c.queueBytes << " of " << c.bound;
        channel.intake.want(false);
    }
}

TEST(PreviewChannel, AWaitingPreviewWakesForAFrameSet)
{
    const TestRecording recording = monoRecording(1);
    Channel channel(recording);
    channel.intake.want(true);
    Clock::time_point woke;
    std::thread preview([&] {
        channel.intake.waitForNewer(0, scaled(std::chrono::seconds(30)));
        woke = Clock::now();
    });
    std::this_thread::sleep_for(milliseconds(50));
    const Clock::time_point offeredAt = Clock::now();
    EXPECT_TRUE(channel.feed.offer(1, offeredAt, viewsOf(rawTestFrameSet(recording, 1))));
    preview.join();
    EXPECT_LT(woke - offeredAt, scaled(std::chrono::seconds(10))) << "woken by the frame set, not the time-out";
    EXPECT_EQ(channel.intake.newest(), 1u);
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
    Channel channel(recording);
    PreviewSink sink(channel.feed);
    PreviewWorker worker(exchange, channel.intake, readRigValues(deviceInfoText(recording)));

    // No viewer yet: about one frame set a second is kept in the channel,
    // nothing is developed.
    const TakenOverTime before = takenAboutOnceASecond(channel, sink, recording, milliseconds(500), 1);
    EXPECT_LE(before.taken, before.allowed);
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
            channel, sink, recording, kEmpty, [&] { return pictures.count() >= 2; }, std::chrono::seconds(30), taken));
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
    // least every tenth of a second when nothing is offered, but a busy
    // machine may keep it from looking for a while), it takes no more than
    // about one frame set a second. Judged over windows of 2.5 s (stretched
    // by the time factor), until one shows it or the worker never slows down.
    const auto giveUp = Clock::now() + scaled(milliseconds(30000));
    TakenOverTime after{};
    do
        after = takenAboutOnceASecond(channel, sink, recording, milliseconds(2500), 2);
    while (after.taken > after.allowed && Clock::now() < giveUp);
    EXPECT_LE(after.taken, after.allowed) << "the worker goes on taking frame sets with no viewer";
}

TEST_F(PreviewWorkerTest, AViewerWhoComesWhileNoFrameSetComesGetsThePictureOfTheNewest)
{
    const TestRecording recording = defaultRigRecording();
    PreviewExchange exchange;
    Channel channel(recording);
    PreviewSink sink(channel.feed);
    PreviewWorker worker(exchange, channel.intake, readRigValues(deviceInfoText(recording)));
    // Frame sets come without a viewer until one is kept, then none comes.
    uint64_t kept = 0;
    ASSERT_TRUE(offerUntil(channel, sink, recording, kEmpty, [&] { return channel.intake.newest() > 0; },
                           std::chrono::seconds(30), [&](uint64_t frameSet) { kept = frameSet; }));
    EXPECT_EQ(exchange.newest(), nullptr) << "nothing developed without a viewer";
    const PreviewExchange::Viewer viewer(exchange);
    std::shared_ptr<const PreviewPicture> picture = exchange.waitNewer(0, scaled(std::chrono::seconds(30)));
    ASSERT_NE(picture, nullptr) << "no picture for the viewer while no frame set came";
    EXPECT_EQ(picture->frameSet, kept);
}

TEST_F(PreviewWorkerTest, PausesWhileTheWritingQueueIsMoreThanHalfFull)
{
    const TestRecording recording = monoRecording(2);
    PreviewExchange exchange;
    Channel channel(recording);
    PreviewSink sink(channel.feed);
    PreviewWorker worker(exchange, channel.intake, readRigValues(deviceInfoText(recording)));
    const PreviewExchange::Viewer viewer(exchange);

    PicturesSeen pictures(exchange);
    ASSERT_TRUE(offerUntil(channel, sink, recording, kEmpty, [&] { return pictures.count() >= 1; }));
    ASSERT_TRUE(offerUntil(channel, sink, recording, kOverHalf, [&] { return exchange.paused(); }));
    // Paused: whatever is offered now, nothing more is taken.
    EXPECT_EQ(takenWhileOffering(channel, sink, recording, kOverHalf, milliseconds(500)), 0u);
    EXPECT_TRUE(exchange.paused());

    const uint64_t seen = pictures.count();
    ASSERT_TRUE(offerUntil(channel, sink, recording, kEmpty,
                           [&] { return !exchange.paused() && pictures.count() > seen; }));
}

TEST_F(PreviewWorkerTest, ARefusedBlenderIsSaidAndTheSensorsAreStillShown)
{
    const TestRecording recording = defaultRigRecording();
    PreviewExchange exchange;
    Channel channel(recording);
    PreviewSink sink(channel.feed);
    // The stitching crop (token 16) at a value the blender refuses.
    PreviewWorker worker(exchange, channel.intake, readRigValues(withToken(deviceInfoText(recording), 16, "2")));
    const PreviewExchange::Viewer viewer(exchange);

    PicturesSeen pictures(exchange);
    ASSERT_TRUE(offerUntil(channel, sink, recording, kEmpty, [&] { return pictures.count() >= 1; }));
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
    Channel channel(recording);
    PreviewSink sink(channel.feed);
    PreviewWorker worker(exchange, channel.intake, readRigValues(withToken(deviceInfoText(recording), 0, "other-rig")));
    const PreviewExchange::Viewer viewer(exchange);

    // The set-up is over once the exchange says why nothing is developed.
    ASSERT_TRUE(offerUntil(channel, sink, recording, kEmpty, [&] { return exchange.blenderRefusal().has_value(); }));
    EXPECT_EQ(takenWhileOffering(channel, sink, recording, kEmpty, milliseconds(500)), 0u);
    const std::optional<std::string> refusal = exchange.blenderRefusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("This example only works with"), std::string::npos) << *refusal;
}
