// Module work of a thread that lowered its priority stays on that thread.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "imaging/caller_priority.h"

namespace morvex {
namespace {

// The threads that ran the stripes of one OpenCV loop started inside work
// handed to onCallersThreadWhenLowered.
std::set<std::thread::id> threadsOfALoop()
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const int stripes = onCallersThreadWhenLowered([&] {
        cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range&) {
            // Long enough that idle workers take stripes of their own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        return 1;
    });
    EXPECT_EQ(stripes, 1);
    return threads;
}

TEST(CallerPriority, ALoweredCallersLoopsRunOnItsOwnThreadAndANormalCallersOnOpenCVsWorkers)
{
    std::set<std::thread::id> lowered;
    bool loweredSeen = false;
    std::thread([&] {
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19), 0);
        loweredSeen = callerRunsBelowProcessPriority();
        lowered = threadsOfALoop();
        EXPECT_EQ(lowered, std::set<std::thread::id>{std::this_thread::get_id()});
    }).join();
    EXPECT_TRUE(loweredSeen);

    EXPECT_FALSE(callerRunsBelowProcessPriority());
    const std::set<std::thread::id> normal = threadsOfALoop();
    if (cv::getNumThreads() > 1)
        EXPECT_GT(normal.size(), 1u) << "OpenCV has " << cv::getNumThreads() << " threads";
    else
        EXPECT_EQ(normal.size(), 1u);
}

} // namespace
} // namespace morvex
