// The capture loop in-process, with frame sets of the test's own: what it
// reports of missed frame sets, how a failed write and a stop end it, and
// how the recording keeps to its queue's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_loop.h"
#include "recording/recording_layout.h"
#include "recording_sink.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 10;
constexpr int kHeight = 10; // 100 bytes an image

// Frame sets of the test's indices, every other read answered with "no
// data yet"; every record it makes must come back exactly once.
class FakeSource : public FrameSource {
public:
    FakeSource(int sensorCount, std::vector<int32_t> frameIndices)
        : sensorCount_(sensorCount), frameIndices_(std::move(frameIndices))
    {
    }
    ~FakeSource() override
    {
        for (_KyvraImage* record : out_)
            freeRecord(record);
    }

    int read(_KyvraImage** records) override
    {
        ++reads_;
        if (reads_ % 2 == 1 || delivered_ >= frameIndices_.size())
            return KYVRA_NO_DATA;
        const int32_t index = frameIndices_[delivered_++];
        for (int k = 0; k < sensorCount_; ++k) {
            auto* record = new _KyvraImage{};
            record->index = index;
            record->time_ns = 1000u * static_cast<uint64_t>(index) + static_cast<uint64_t>(k);
            record->width = kWidth;
            record->height = kHeight;
            record->step = kWidth;
            record->data = new uint8_t[kWidth * kHeight];
            std::fill(record->data, record->data + kWidth * kHeight, static_cast<uint8_t>(index * 10 + k));
            records[k] = record;
            out_.push_back(record);
        }
        return KYVRA_SUCCESS;
    }
    void release(_KyvraImage* record) override
    {
        const auto found = std::find(out_.begin(), out_.end(), record);
        ASSERT_NE(found, out_.end()) << "a record released twice, or never made";
        out_.erase(found);
        freeRecord(record);
    }

    size_t delivered() const { return delivered_; }
    bool allDelivered() const { return delivered_ == frameIndices_.size(); }
    size_t recordsOut() const { return out_.size(); }

private:
    static void freeRecord(_KyvraImage* record)
    {
        delete[] record->data;
        delete record;
    }

    int sensorCount_;
    std::vector<int32_t> frameIndices_;
    size_t delivered_ = 0;
    long reads_ = 0;
    std::vector<_KyvraImage*> out_;
};

// What a sink saw of one frame set.
struct Seen {
    int number;
    std::vector<std::vector<uint8_t>> pixels; // per sensor, the first row
    std::optional<uint64_t> missedTotal;
    std::optional<MissedFrameSets> lastGap;
    QueueState queue;
};

class SeeingSink : public FrameSetSink {
public:
    void take(const CapturedFrameSet& frameSet) override
    {
        Seen seen{frameSet.number, {}, frameSet.missedTotal, frameSet.lastGap, frameSet.queue};
        for (const OwnedImage& image : frameSet.images)
            seen.pixels.emplace_back(image.image.ptr<uint8_t>(0), image.image.ptr<uint8_t>(0) + kWidth);
        frameSets.push_back(seen);
    }
    std::vector<Seen> frameSets;
};

// A recording that keeps every line and frame set, and fails its writes
// from a chosen frame set on.
class FakeRecording : public FrameSetRecording {
public:
    explicit FakeRecording(int failFrom = 0)
        : failFrom_(failFrom)
    {
    }
    bool begin(std::string&) override { return true; }
    void say(const std::string& line) override { lines.push_back(line); }
    void take(CapturedFrameSet& frameSet) override
    {
        if (failFrom_ > 0 && frameSet.number >= failFrom_)
            failed_ = true;
        else
            kept.push_back(frameSet.images); // holds the pool's buffers, as a writer would
        frameSet.queue.boundBytes = 12345;
    }
    bool failed() override { return failed_; }
    void settle() override {}
    std::optional<std::string> finish() override
    {
        finished = true;
        if (failed_)
            return std::string("Failed to write image Frame-000003-RAW_IMAGE0.bmp: No space left on device");
        return std::nullopt;
    }

    // Room for this many frame sets (-1: no end); roomFor() records what it
    // was asked.
    bool roomFor(uint64_t bytes, int files) override
    {
        asked.push_back({bytes, files});
        return roomForFrameSets < 0 || static_cast<int>(kept.size()) < roomForFrameSets;
    }
    std::string freeSpaceLine() override { return "Stopped before the free space falls below --min-free"; }

    std::vector<std::string> lines;
    std::vector<std::vector<OwnedImage>> kept;
    bool finished = false;
    int roomForFrameSets = -1;
    std::vector<std::pair<uint64_t, int>> asked;

private:
    int failFrom_;
    bool failed_ = false;
};

CaptureLoop::Settings settings(int sensorCount, uint64_t queueBytes, std::function<bool()> stop)
{
    CaptureLoop::Settings settings;
    settings.sensorCount = sensorCount;
    settings.queueBytes = queueBytes;
    settings.expectedImageBytes = kWidth * kHeight;
    settings.stopWanted = std::move(stop);
    return settings;
}

std::vector<std::string> capturedLines(int frameSets)
{
    std::vector<std::string> lines;
    for (int n = 1; n <= frameSets; ++n)
        lines.push_back("Captured frame: " + std::to_string(n));
    return lines;
}

TEST(CaptureLoop, MissedFrameSetsAreReportedBeforeTheFrameSetAfterThem)
{
    FakeSource source(2, {10, 11, 12, 15, 16, 20});
    FakeRecording recording;
    SeeingSink sink;
    CaptureLoop loop(settings(2, 1 << 20, [&] { return source.allDelivered(); }));

    EXPECT_EQ(loop.run(source, recording, {&sink}), CaptureLoop::End::Stopped);

    std::vector<std::string> expected = capturedLines(6);
    expected.insert(expected.begin() + 3, "Missed 2 frame sets before frame 4");
    expected.insert(expected.end() - 1, "Missed 3 frame sets before frame 6");
    EXPECT_EQ(recording.lines, expected);
    EXPECT_EQ(loop.closingMessage(), "Captured 6 frame sets, 5 missed");
    ASSERT_EQ(sink.frameSets.size(), 6u);
    // The rig counts frame sets 1, 2, 3, then misses 4 and 5; 8 to 10 after
    // the fifth captured, its eighth.
    EXPECT_EQ(sink.frameSets[2].missedTotal, std::optional<uint64_t>(0));
    EXPECT_FALSE(sink.frameSets[2].lastGap);
    ASSERT_TRUE(sink.frameSets[3].lastGap);
    EXPECT_EQ(sink.frameSets[3].lastGap->first, 4u);
    EXPECT_EQ(sink.frameSets[3].lastGap->count, 2u);
    ASSERT_TRUE(sink.frameSets[5].lastGap);
    EXPECT_EQ(sink.frameSets[5].lastGap->first, 8u);
    EXPECT_EQ(sink.frameSets[5].lastGap->count, 3u);
    EXPECT_EQ(sink.frameSets[5].missedTotal, std::optional<uint64_t>(5));
    // The sinks see the copies, after the recording took them.
    EXPECT_EQ(sink.frameSets[3].pixels[1], std::vector<uint8_t>(kWidth, 151));
    EXPECT_EQ(sink.frameSets[0].queue.boundBytes, 12345u);
    EXPECT_EQ(source.recordsOut(), 0u) << "every record goes back to the library";
}

TEST(CaptureLoop, AStopEndsTheLoopBeforeTheNextRead)
{
    FakeSource source(3, {1, 2, 3, 4, 5, 6, 7, 8});
    FakeRecording recording;
    SeeingSink sink;
    CaptureLoop loop(settings(3, 1 << 20, [&] { return source.delivered() == 3; }));

    EXPECT_EQ(loop.run(source, recording, {&sink}), CaptureLoop::End::Stopped);

    EXPECT_EQ(source.delivered(), 3u);
    EXPECT_EQ(recording.lines, capturedLines(3));
    EXPECT_EQ(sink.frameSets.size(), 3u);
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(loop.closingMessage(), "Captured 3 frame sets, 0 missed");
    EXPECT_EQ(source.recordsOut(), 0u);
}

TEST(CaptureLoop, AFailedWriteStopsTheReadingAndIsTheLastLine)
{
    FakeSource source(2, {1, 2, 3, 4, 5, 6, 7, 8});
    FakeRecording recording(3);
    SeeingSink sink;
    CaptureLoop loop(settings(2, 1 << 20, [&] { return source.allDelivered(); }));

    testing::internal::CaptureStderr();
    const CaptureLoop::End end = loop.run(source, recording, {&sink});
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(end, CaptureLoop::End::WriteFailed);
    EXPECT_EQ(source.delivered(), 3u) << "no read after the failure";
    EXPECT_EQ(err, "Failed to write image Frame-000003-RAW_IMAGE0.bmp: No space left on device\n");
    EXPECT_EQ(recording.kept.size(), 2u);
    EXPECT_EQ(source.recordsOut(), 0u);
}

TEST(CaptureLoop, AFrameSetLimitEndsTheLoopAfterExactlyThatMany)
{
    FakeSource source(2, {1, 2, 3, 4, 5, 6, 7, 8});
    FakeRecording recording;
    CaptureLoop::Settings limited = settings(2, 1 << 20, [] { return false; });
    limited.frameSetLimit = 5;
    CaptureLoop loop(std::move(limited));

    EXPECT_EQ(loop.run(source, recording, {}), CaptureLoop::End::Stopped);

    EXPECT_EQ(source.delivered(), 5u) << "no read after the last frame set asked for";
    EXPECT_EQ(recording.lines, capturedLines(5));
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(loop.closingMessage(), "Captured 5 frame sets, 0 missed");
}

TEST(CaptureLoop, ADurationEndsTheLoopOnceItHasPassed)
{
    // Frame sets without end, and a duration of no time at all: the
    // first look at the clock ends it, before any read.
    FakeSource source(1, std::vector<int32_t>(100, 1));
    FakeRecording recording;
    CaptureLoop::Settings timed = settings(1, 1 << 20, [] { return false; });
    timed.duration = std::chrono::steady_clock::duration::zero();
    CaptureLoop loop(std::move(timed));

    EXPECT_EQ(loop.run(source, recording, {}), CaptureLoop::End::Stopped);
    EXPECT_EQ(source.delivered(), 0u);
    EXPECT_TRUE(recording.finished);
}

TEST(CaptureLoop, NoRoomForTheNextFrameSetEndsTheLoopWithTheFreeSpaceLine)
{
    FakeSource source(2, {1, 2, 3, 4, 5, 6, 7, 8});
    FakeRecording recording;
    recording.roomForFrameSets = 3;
    CaptureLoop loop(settings(2, 1 << 20, [&] { return source.allDelivered(); }));

    testing::internal::CaptureStderr();
    const CaptureLoop::End end = loop.run(source, recording, {});
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(end, CaptureLoop::End::FreeSpaceLow);
    EXPECT_EQ(source.delivered(), 3u) << "no read once there is no room";
    EXPECT_EQ(recording.kept.size(), 3u);
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(err, "Stopped before the free space falls below --min-free\n");
    // Asked before every read with the size of the frame set to come: the
    // rig's before the first, the last one's after it.
    ASSERT_EQ(recording.asked.size(), 4u);
    for (const std::pair<uint64_t, int>& asked : recording.asked)
        EXPECT_EQ(asked, (std::pair<uint64_t, int>{2 * kWidth * kHeight, 2}));
    EXPECT_EQ(loop.closingMessage(), "Captured 3 frame sets, 0 missed");
    EXPECT_EQ(source.recordsOut(), 0u);
}

// Lines printed by the real recording, collected as they come.
class LineCollector {
public:
    void print(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    bool waitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Writes held at the test's write gate: the queue fills up to its bound and
// no further, says so, and every frame set reaches the disk once the
// writers go on.
TEST(CaptureLoop, TheRecordingsQueueKeepsToItsBound)
{
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const fs::path gate = dir.path() / "gate";
    std::ofstream(gate.string()).put('x');
    ::setenv("RIG_CAPTURE_TEST_WRITE_GATE", gate.c_str(), 1);

    // Two images of 100 bytes a frame set; room for three images.
    constexpr uint64_t kBound = 300;
    FakeSource source(2, {1, 2, 3, 4, 5});
    LineCollector collector;
    SeeingSink sink;
    CaptureLoop::End end = CaptureLoop::End::WriteFailed;
    {
        RecordingSink recording(kBound, [&](const std::string& line) { collector.print(line); });
        CaptureLoop loop(settings(2, kBound, [&] { return source.allDelivered(); }));
        std::thread capture([&] { end = loop.run(source, recording, {&sink}); });
        // Frame set 1 cannot be written while the gate is there: frame set 2
        // finds the queue full.
        const bool behind = collector.waitFor("Writing cannot keep up: 1 frame sets waiting");
        fs::remove(gate);
        capture.join();
        ASSERT_TRUE(behind);
    }
    fs::current_path(previous);

    EXPECT_EQ(end, CaptureLoop::End::Stopped);
    const std::vector<std::string> lines = collector.lines();
    // Said at once, while the lines after the first write wait for it.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"Captured frame: 1", "Writing Frame-000001-RAW_IMAGE0.bmp",
                                        "Writing cannot keep up: 1 frame sets waiting"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Captured frame: 5"), 1);
    ASSERT_EQ(sink.frameSets.size(), 5u);
    for (const Seen& seen : sink.frameSets) {
        EXPECT_LE(seen.queue.bytesAfter, kBound) << "frame set " << seen.number;
        EXPECT_EQ(seen.queue.boundBytes, kBound);
    }
    // Every raw frame file is there whole: an image file of the same size.
    const uintmax_t imageFileBytes = fs::file_size(dir.path() / rawFrameFileName(1, 0));
    EXPECT_GT(imageFileBytes, static_cast<uintmax_t>(kWidth * kHeight));
    for (int n = 1; n <= 5; ++n)
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(fs::file_size(dir.path() / rawFrameFileName(n, k)), imageFileBytes) << rawFrameFileName(n, k);
    std::ifstream timestamps((dir.path() / kTimestampsFileName).string());
    const long lineCount =
        std::count(std::istreambuf_iterator<char>(timestamps), std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(lineCount, 1 + 5 * 2) << "the header and a line per image";
    EXPECT_EQ(source.recordsOut(), 0u);
}

} // namespace
