// OpenCV's parallel loops on the program's own workers: every stripe runs
// once, a failure inside a loop reaches its caller, and a worker that cannot
// be started is the guard's line and status 5, never std::terminate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "parallel/opencv_threads.h"
#include "base/program_guard.h"
#include "program_runner.h"

namespace {

// The tests set an OpenCV thread count, run cv::parallel_for_ and record from inside the loop body
// which stripes ran and on which thread. The fixture sets up the workers once for the suite and
// resets the thread count after each test, because both are process-wide state that later tests
// would inherit. The death test stays outside the fixture: its loop does its own set-up in a child
// process, where the address space limit cannot hamper the other tests.
class OpenCvThreadsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { runOpenCvLoopsOnOwnWorkers(); }
    void TearDown() override { cv::setNumThreads(-1); }
};

TEST_F(OpenCvThreadsTest, EveryStripeRunsOnceOnTheThreadsAskedFor)
{
    struct Case {
        int threads;
        int stripes;
    };
    // The pairs cover more stripes than threads, fewer, as many, an uneven split (17 stripes on 8
    // threads leave one over after two each) and a single stripe.
    for (const Case c : {Case{4, 1000}, Case{4, 3}, Case{2, 2}, Case{8, 17}, Case{3, 1}}) {
        cv::setNumThreads(c.threads);
        for (int round = 0; round < 20; ++round) {
            // Atomic, so that a stripe run by two threads at once counts as 2 instead of losing an
            // increment.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(c.stripes));
            std::mutex lock;
            std::set<int> numbers;
            cv::parallel_for_(cv::Range(0, c.stripes), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i)
                    ++runs[static_cast<size_t>(i)];
                std::lock_guard<std::mutex> guard(lock);
                numbers.insert(cv::getThreadNum());
            });
            for (int i = 0; i < c.stripes; ++i)
                ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << c.threads << " threads, stripe " << i;
            // The set may hold fewer numbers than there are threads, since one thread can take
            // several ranges; only the bounds are certain, 0 to 3 for 4 threads.
            for (int number : numbers) {
                EXPECT_GE(number, 0);
                EXPECT_LT(number, c.threads);
            }
        }
    }
}

TEST_F(OpenCvThreadsTest, OneThreadRunsTheLoopOnTheCallersThread)
{
    cv::setNumThreads(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    cv::parallel_for_(cv::Range(0, 100), [&](const cv::Range&) {
        if (std::this_thread::get_id() != caller)
            ++elsewhere;
    });
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(OpenCvThreadsTest, AFailureInsideALoopReachesItsCaller)
{
    cv::setNumThreads(4);
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 64),
                                   [&](const cv::Range& range) {
                                       // However the loop is split, exactly one range holds stripe
                                       // 40: 32 to 48 would throw, 0 to 32 would not.
                                       if (range.start <= 40 && 40 < range.end)
                                           throw std::runtime_error("stripe 40");
                                   }),
                 std::exception);
    // The pool goes on working after it.
    std::atomic<int> done{0};
    cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& range) { done += range.end - range.start; });
    EXPECT_EQ(done.load(), 64);
}

// Workers that cannot start: the address space is limited so that the 63
// workers' stacks cannot all be mapped.
[[maybe_unused]] int loopWithWorkersThatCannotStart(int, char**)
{
    runOpenCvLoopsOnOwnWorkers();
    cv::setNumThreads(64);
    // 48 MiB, set after the thread count and before the loop, so that the loop's start of its
    // workers meets the limit.
    limitOwnAddressSpace(48u << 20);
    cv::parallel_for_(cv::Range(0, 1000), [](const cv::Range&) {});
    return 0;
}

TEST(OpenCvThreadsDeathTest, AWorkerThatCannotStartIsTheGuardsLineNotTerminate)
{
    if (!addressSpaceLimitsApply())
        GTEST_SKIP() << "a sanitizer build or an emulator cannot run under an address space limit";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    char name[] = "opencv_threads_test";
    char* argv[] = {name, nullptr};
    EXPECT_EXIT(std::exit(runGuardedProgram(1, argv, loopWithWorkersThatCannotStart, "running a loop")),
                testing::ExitedWithCode(kExitOutOfResources),
                "Cannot start a thread while running a loop: Resource temporarily unavailable");
}

} // namespace
