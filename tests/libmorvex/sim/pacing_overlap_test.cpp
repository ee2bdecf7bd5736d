// Reads of two devices from two threads wait for their frame sets at the
// same time: the library lock is not held while a read waits. Seen by
// counting the reads inside the wait, not by timing them.
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/device_pacing.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Every read that starts to wait checks in here and stays until a second
// one has checked in too, or until a generous deadline when none comes
// (as when the first read kept the library lock).
struct Waiters {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int mostInside = 0;
};
Waiters waiters;

void meetAnotherWaiter()
{
    std::unique_lock<std::mutex> lock(waiters.mutex);
    ++waiters.inside;
    waiters.mostInside = std::max(waiters.mostInside, waiters.inside);
    waiters.changed.notify_all();
    waiters.changed.wait_for(lock, std::chrono::seconds(10), [] { return waiters.mostInside >= 2; });
    --waiters.inside;
}

class PacingOverlapTest : public SimTest {
protected:
    void TearDown() override
    {
        morvex::setPacingObserver(nullptr);
        SimTest::TearDown();
    }
};

TEST_F(PacingOverlapTest, ReadsOfTwoDevicesWaitAtTheSameTime)
{
    start({{"MORVEX_SIM_FPS", "1000"}, {"MORVEX_SIM_RIGS", "vorlin6kq2v418,vorlin6kq2v418"}}, false);
    const std::vector<std::string> cids = enumerateCids();
    ASSERT_EQ(cids.size(), 2u);
    KyvraDevice devices[2] = {nullptr, nullptr};
    for (int d = 0; d < 2; ++d)
        ASSERT_EQ(kyvraOpenDevice(cids[static_cast<size_t>(d)].c_str(), &devices[d]), KYVRA_SUCCESS);

    morvex::setPacingObserver(meetAnotherWaiter);
    int statuses[2] = {-1, -1};
    std::vector<std::thread> readers;
    for (int d = 0; d < 2; ++d) {
        readers.emplace_back([&, d] {
            const int types[] = {16};
            _KyvraImage* image = nullptr;
            statuses[d] = kyvraDeviceReadData(devices[d], 1, types, nullptr, &image, 1);
            if (statuses[d] == KYVRA_SUCCESS)
                kyvraFreeImage(image);
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    morvex::setPacingObserver(nullptr);

    EXPECT_EQ(waiters.mostInside, 2) << "one read waited while the other held the library";
    EXPECT_EQ(statuses[0], KYVRA_SUCCESS);
    EXPECT_EQ(statuses[1], KYVRA_SUCCESS);
    for (KyvraDevice device : devices)
        kyvraCloseDevice(device);
}

} // namespace
