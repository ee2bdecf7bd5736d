// Pacing with MORVEX_SIM_FPS: a read gets the newest ready frame set. A
// waiting read (sixth argument 1) waits for the next one up to two seconds
// and returns status 6 only when none came; a read that does not wait (0)
// returns 6 at once when none is ready.
#include <chrono>
#include <thread>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class PacingTest : public SimTest {};

TEST_F(PacingTest, ReadThatDoesNotWaitReturnsNoDataBeforeTheNextFrameSet)
{
    // One frame set a second: a read that does not wait finds nothing
    // between two of them, and a period is far longer than a busy machine
    // keeps this thread from its next call.
    start({{"MORVEX_SIM_FPS", "1"}});
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images, 0), KYVRA_SUCCESS); // renders the still scene, however long that takes
    // Catch a frame set as it becomes ready: the first success after a 6.
    int status = KYVRA_SUCCESS;
    bool sawNoData = false;
    for (int attempt = 0; attempt < 10000 && !(sawNoData && status == KYVRA_SUCCESS); ++attempt) {
        status = read({16}, images, 0);
        sawNoData = sawNoData || status == KYVRA_NO_DATA;
        if (status == KYVRA_NO_DATA)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sawNoData);
    ASSERT_EQ(status, KYVRA_SUCCESS);
    const int caught = images[0]->index;
    const uint64_t caughtTime = images[0]->time_ns;
    EXPECT_EQ(caughtTime, static_cast<uint64_t>(caught) * 1000000000u);
    // The next frame set is almost a period away, well within the two
    // seconds a waiting read waits: a read that waited would get it, so
    // status 6 shows that this one did not.
    EXPECT_EQ(read({16, 1}, images, 0), KYVRA_NO_DATA);
    EXPECT_TRUE(images.empty());
    EXPECT_NE(errorText(KYVRA_NO_DATA).find("asked not to wait"), std::string::npos);
    // A waiting read gets exactly that next frame set.
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, caught + 1);
    EXPECT_EQ(images[0]->time_ns - caughtTime, 1000000000u);
}

TEST_F(PacingTest, WaitingReadGetsEveryFrameSetOfASlowRig)
{
    // Two frame sets a second: each waiting read waits for the next one.
    start({{"MORVEX_SIM_FPS", "2"}});
    std::vector<ImageHolder> images;
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(read({16}, images), KYVRA_SUCCESS) << expected;
        EXPECT_EQ(images[0]->index, expected);
    }
}

TEST_F(PacingTest, WaitingReadReturnsNoDataAfterTwoSecondsWithoutAFrameSet)
{
    // One frame set every four seconds: the second read waits its two
    // seconds in vain, and the text says so.
    start({{"MORVEX_SIM_FPS", "0.25"}});
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(read({16}, images), KYVRA_NO_DATA);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1990));
    EXPECT_TRUE(images.empty());
    EXPECT_NE(errorText(KYVRA_NO_DATA).find("no frame set within 2000 ms"), std::string::npos)
        << errorText(KYVRA_NO_DATA);
}

TEST_F(PacingTest, ClockStartsAtTheFirstRead)
{
    // Two frame sets a second. However long the device stays open unread, the
    // first read gets frame set 1: nothing is lost to what comes before it.
    start({{"MORVEX_SIM_FPS", "2"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16, 17}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, 1);
    EXPECT_EQ(images[1]->index, 1);
    EXPECT_EQ(images[0]->time_ns, 500000000u);
    // Frame set 2 is a period after the first read: the next read waits
    // for it, and never gets a frame set further on.
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_EQ(images[0]->index, 2);
}

TEST_F(PacingTest, SlowReaderGetsTheNewestFrameSet)
{
    start({{"MORVEX_SIM_FPS", "100"}});
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    EXPECT_GE(images[0]->index, 30) << "frame sets nobody read are dropped";
    EXPECT_EQ(images[0]->time_ns, static_cast<uint64_t>(images[0]->index) * 10000000u);
}

TEST_F(PacingTest, FastRateNeverReportsNoData)
{
    // A period well inside the longest wait: every read waits and succeeds.
    start({{"MORVEX_SIM_FPS", "1000"}});
    std::vector<ImageHolder> images;
    int last = 0;
    for (int r = 0; r < 20; ++r) {
        ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
        EXPECT_GT(images[0]->index, last);
        last = images[0]->index;
    }
}

TEST_F(PacingTest, RateMustBeANumberInRange)
{
    for (const char* bad : {"abc", "-1", "1e9", "nan", "5fps", "inf"}) {
        SimEnvironment env(Variables{{"MORVEX_SIM_FPS", bad}});
        EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration) << bad;
        EXPECT_NE(errorText(morvex::kBadConfiguration)
                      .find(std::string("MORVEX_SIM_FPS=") + bad + " is not a number from 0 to 10000"),
                  std::string::npos)
            << bad;
    }
    for (const char* good : {"", "0", "12.5", "10000"}) {
        SimEnvironment env(Variables{{"MORVEX_SIM_FPS", good}});
        EXPECT_EQ(kyvraInitialize(), KYVRA_SUCCESS) << good;
        kyvraShutdown();
    }
}

TEST_F(PacingTest, RateWhosePeriodTheClockCannotHoldIsRefusedByName)
{
    // The steady clock holds 2^63 - 1 ns: a rate at or below 1e9 / 2^63
    // (1.0842021724855044e-10, whose period is exactly 2^63 ns) has a period
    // beyond it.
    for (const char* bad : {"1e-10", "1.0842021724855044e-10", "1e-300"}) {
        SimEnvironment env(Variables{{"MORVEX_SIM_FPS", bad}});
        EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration) << bad;
        EXPECT_EQ(errorText(morvex::kBadConfiguration),
                  std::string("bad MORVEX_SIM_* configuration: MORVEX_SIM_FPS=") + bad +
                      " is too low: its frame period is beyond the clock's 9223372036854775807 ns; a rate must be 0 "
                      "or above 1.0842021724855044e-10")
            << bad;
    }
}

TEST_F(PacingTest, SlowestRatesTheClockHoldsPaceAsDocumented)
{
    struct Case {
        const char* fps;
        uint64_t periodNs;
    };
    const Case cases[] = {
        {"1.0842021724855045e-10", 9223372036854774784u}, // the next double above the bound
        {"1e-9", 1000000000000000000u},
        {"0.001", 1000000000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        start({{"MORVEX_SIM_FPS", c.fps}});
        std::vector<ImageHolder> images;
        // Frame set 1 at once, one period in.
        ASSERT_EQ(read({16}, images, 0), KYVRA_SUCCESS);
        EXPECT_EQ(images[0]->index, 1);
        EXPECT_EQ(images[0]->time_ns, c.periodNs);
        // Frame set 2 is due a period later, however far beyond the clock's
        // end that lies: a read that does not wait finds nothing.
        EXPECT_EQ(read({16}, images, 0), KYVRA_NO_DATA);
        images.clear();
        TearDown();
    }
    // A waiting read at the slowest rate waits its two seconds in vain
    // rather than take frame set 2 from a due time that overflowed.
    start({{"MORVEX_SIM_FPS", cases[0].fps}});
    std::vector<ImageHolder> images;
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(read({16}, images), KYVRA_NO_DATA);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1990));
}

} // namespace
