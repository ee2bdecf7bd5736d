// Reads: raw and processed images in any mix, their records, the frame-set
// counter and clock, and the statuses of bad requests.
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>

#include "rig_text.h"
#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Reads frame sets from the simulated rig and checks the records, their pixels, and the counter
// and clock that move with each accepted read. Types from 1 up ask for processed images and types
// from 16 up for raw ones, in sensor order. The index shows whether a call used up a frame set,
// which is how the tests tell an empty read from a refused one. Most reads go through the
// fixture's read; kyvraDeviceReadData is called directly where the arguments are odd or the device
// is another one.
class ReadsTest : public SimTest {};

// Wraps the record's pixels without copying them, so the view is good only while the record lives.
// Any format other than RGB24 is taken as one byte per pixel.
cv::Mat viewOf(const _KyvraImage& image)
{
    return cv::Mat(image.height, image.width, image.format == KYVRA_FORMAT_RGB24 ? CV_8UC3 : CV_8UC1, image.data,
                   static_cast<size_t>(image.step));
}

TEST_F(ReadsTest, MixOfRawAndProcessedTypesInOneRead)
{
    start();
    // 16 is raw sensor 0 and 5 is processed sensor 4. Type 18 appears twice on purpose, at entries
    // 4 and 5, which are compared below.
    const std::vector<int> types = {16, 1, 20, 5, 18, 18, 3};
    std::vector<ImageHolder> images;
    ASSERT_EQ(read(types, images), KYVRA_SUCCESS);
    ASSERT_EQ(images.size(), types.size());
    for (size_t k = 0; k < types.size(); ++k) {
        const _KyvraImage& image = *images[k];
        const bool raw = types[k] >= KYVRA_RAW_IMAGE0;
        EXPECT_EQ(image.format, raw ? KYVRA_FORMAT_GRAY8 : KYVRA_FORMAT_RGB24) << "entry " << k;
        EXPECT_EQ(image.width, 752);
        EXPECT_EQ(image.height, 480);
        // Rows are packed: 752 bytes for raw and 3 * 752 = 2256 for processed images.
        EXPECT_EQ(image.step, raw ? 752 : 3 * 752);
        EXPECT_EQ(image.backend, KYVRA_BACKEND_MEMORY);
        EXPECT_EQ(image.reserved_a, 1);
        ASSERT_NE(image.label, nullptr);
        EXPECT_STREQ(image.label, "");
        ASSERT_NE(image.data, nullptr);
        EXPECT_EQ(image.index, images[0]->index) << "one read, one frame set";
        EXPECT_EQ(image.time_ns, images[0]->time_ns);
        for (size_t j = 0; j < k; ++j)
            EXPECT_NE(images[j]->data, image.data) << "every record owns its pixels";
    }
    // The same type twice gives the same pixels; the scene is not black.
    EXPECT_EQ(cv::norm(viewOf(*images[4]), viewOf(*images[5]), cv::NORM_INF), 0.0);
    // More than 180480 of the 360960 pixels must be non-zero. Entry 0 is raw, as countNonZero
    // takes a single channel only.
    EXPECT_GT(cv::countNonZero(viewOf(*images[0])), 752 * 480 / 2);
}

TEST_F(ReadsTest, IndexAndTimeAdvanceByOneFrameSetPerRead)
{
    start();
    std::vector<ImageHolder> images;
    std::vector<int> indices;
    std::vector<uint64_t> times;
    for (int r = 0; r < 4; ++r) {
        ASSERT_EQ(read({16, 17}, images), KYVRA_SUCCESS);
        indices.push_back(images[0]->index);
        times.push_back(images[0]->time_ns);
    }
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4}));
    const uint64_t period = times[1] - times[0];
    EXPECT_GT(period, 0u);
    for (size_t r = 1; r < times.size(); ++r)
        EXPECT_EQ(times[r] - times[r - 1], period);
    // Together with the equal steps above, this puts frame set n at n periods, with no offset at
    // the start.
    EXPECT_EQ(times[0], period) << "time_ns is index periods";
}

TEST_F(ReadsTest, SomethingMovesBetweenFrameSetsButMostStaysStill)
{
    start();
    std::vector<ImageHolder> first, second;
    // Raw types only: their one channel keeps the comparison mask countable.
    const std::vector<int> raw = {16, 17, 18, 19, 20};
    ASSERT_EQ(read(raw, first), KYVRA_SUCCESS);
    ASSERT_EQ(read(raw, second), KYVRA_SUCCESS);
    int changed = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
        cv::Mat difference;
        cv::compare(viewOf(*first[k]), viewOf(*second[k]), difference, cv::CMP_NE);
        const int n = cv::countNonZero(difference);
        // Fewer than 36096 pixels may differ per sensor. Change is demanded only of the sum over
        // all sensors, so a single one may see nothing move.
        EXPECT_LT(n, 752 * 480 / 10) << "sensor " << k;
        changed += n;
    }
    EXPECT_GT(changed, 0);
}

TEST_F(ReadsTest, ZeroImagesIsAValidRead)
{
    start();
    // With a count of 0 the three null arrays are accepted, yet the frame set is used up.
    EXPECT_EQ(kyvraDeviceReadData(device_, 0, nullptr, nullptr, nullptr, 1), KYVRA_SUCCESS);
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, 2) << "the empty read took a frame set";
}

TEST_F(ReadsTest, MonoRigDeliversOneChannelProcessedImages)
{
    TempDir dir;
    morvex::RigDescription rig = morvex::testing_support::sampleRig(2, 0);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // start names it to the library.
    std::ofstream((dir / "mono.rig").string()) << morvex::testing_support::deviceInfoText(rig);
    start({{"MORVEX_SIM_RIGS", (dir / "mono.rig").string()}});
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({1, 2, 16, 17}, images), KYVRA_SUCCESS);
    for (const ImageHolder& image : images) {
        EXPECT_EQ(image->format, KYVRA_FORMAT_GRAY8);
        EXPECT_EQ(image->width, 12);
        EXPECT_EQ(image->height, 8);
        EXPECT_EQ(image->step, 12);
    }
}

TEST_F(ReadsTest, BadRequestsDeliverNothing)
{
    start();
    // 6 and 21 are known types for a sixth sensor that this rig lacks, while 0, 11, 26 and -1 are
    // no types at all. Where a good 16 comes first, delivering it before refusing the rest would
    // show up as a changed slot.
    const struct {
        const char* what;
        std::vector<int> types;
        int status;
    } cases[] = {
        {"type 0", {16, 0}, morvex::kUnknownDataType},
        {"type 11", {11}, morvex::kUnknownDataType},
        {"type 26", {26}, morvex::kUnknownDataType},
        {"type -1", {-1}, morvex::kUnknownDataType},
        {"raw sensor 5 of 5", {16, 21}, morvex::kNoSuchSensor},
        {"processed sensor 5 of 5", {6}, morvex::kNoSuchSensor},
    };
    for (const auto& c : cases) {
        // The marker address is only compared, never followed. Unlike null, it also reveals a slot
        // that was cleared.
        std::vector<_KyvraImage*> slots(c.types.size(), reinterpret_cast<_KyvraImage*>(0x1));
        EXPECT_EQ(kyvraDeviceReadData(device_, static_cast<int>(c.types.size()), c.types.data(), nullptr,
                                      slots.data(), 1),
                  c.status)
            << c.what;
        for (_KyvraImage* slot : slots)
            EXPECT_EQ(slot, reinterpret_cast<_KyvraImage*>(0x1)) << c.what << ": slot changed";
    }
    const int types[] = {16};
    _KyvraImage* slot = nullptr;
    // Its address serves twice: as a fourth argument that is not null, which is refused, and as a
    // handle that is no device.
    int reserved = 0;
    EXPECT_EQ(kyvraDeviceReadData(device_, -1, types, nullptr, &slot, 1), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraDeviceReadData(device_, 1, nullptr, nullptr, &slot, 1), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraDeviceReadData(device_, 1, types, nullptr, nullptr, 1), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraDeviceReadData(device_, 1, types, &reserved, &slot, 1), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraDeviceReadData(&reserved, 1, types, nullptr, &slot, 1), morvex::kInvalidHandle);
    EXPECT_EQ(slot, nullptr);
    // None of the refused reads took a frame set.
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, 1);
}

TEST_F(ReadsTest, TwoOpenDevicesCountTheirOwnFrameSets)
{
    start();
    KyvraDevice second = nullptr;
    ASSERT_EQ(kyvraOpenDevice(enumerateCids()[0].c_str(), &second), KYVRA_SUCCESS);
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, 2);
    const int types[] = {16};
    _KyvraImage* image = nullptr;
    // The other device has been read twice by now, so index 1 shows that the counter belongs to
    // the open device and not to the library.
    ASSERT_EQ(kyvraDeviceReadData(second, 1, types, nullptr, &image, 1), KYVRA_SUCCESS);
    EXPECT_EQ(image->index, 1);
    // This record and the second device were obtained without the fixture's helpers, so the test
    // gives them back itself.
    kyvraFreeImage(image);
    kyvraCloseDevice(second);
}

} // namespace

TEST_F(ReadsTest, OtherCallsGoOnWhileAReadRenders)
{
    using Clock = std::chrono::steady_clock;
    // Another thread's calls while one read of a rig of two colour sensors
    // of width x height renders; nullopt when the read was over too soon to
    // tell on this machine.
    auto measured = [&](int width, int height) -> std::optional<CallsMeanwhile> {
        TempDir dir;
        morvex::RigDescription rig = morvex::testing_support::sampleRig(2, 1);
        rig.width = width;
        rig.height = height;
        std::ofstream((dir / "big.rig").string()) << morvex::testing_support::deviceInfoText(rig);
        TearDown();
        // Unpaced: the read does not wait for its frame set, which it does
        // without the lock, and goes straight to rendering.
        start({{"MORVEX_SIM_RIGS", (dir / "big.rig").string()}, {"MORVEX_SIM_FPS", "0"}});
        const std::vector<int> types = {1, 2};
        {
            // The first read makes the still scene; the one measured only renders.
            std::vector<ImageHolder> first;
            EXPECT_EQ(read(types, first), KYVRA_SUCCESS);
        }
        // The measured read renders on one thread for OpenCV's loops, so
        // that a machine with many processors does not finish it too soon.
        const OpenCvThreads oneThread(1);
        std::atomic<bool> reading{false}, done{false};
        Clock::time_point ended;
        int status = -1;
        std::vector<ImageHolder> images;
        std::thread reader([&] {
            reading = true;
            status = read(types, images);
            ended = Clock::now();
            done = true;
        });
        while (!reading)
            std::this_thread::yield();
        // After the read has taken the lock, if it keeps it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const CallsMeanwhile calls = callsAnsweredUntil(done);
        reader.join();
        EXPECT_EQ(status, KYVRA_SUCCESS);
        EXPECT_EQ(images.size(), 2u);
        if (!canTell(calls, ended))
            return std::nullopt;
        return calls;
    };
    // From a rig that renders slowly enough under an emulator, larger until
    // the read takes a while on this machine.
    std::optional<CallsMeanwhile> calls;
    for (int width = 800, height = 600; !calls && width <= 6400; width *= 2, height *= 2)
        calls = measured(width, height);
    if (!calls)
        GTEST_SKIP() << "every read was over too soon after this thread's first call to tell";
    EXPECT_GT(calls->answered, 0);
}
