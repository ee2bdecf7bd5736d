#include "preview_offer.h"

#include <cerrno>
#include <ctime>
#include <thread>

PreviewOffer::PreviewOffer(int sensorCount, cv::Size sensorSize)
{
    sem_init(&wake_, 0, 0);
    frameSet_.images.resize(static_cast<size_t>(sensorCount > 0 ? sensorCount : 0));
    // Touched now: the pages are mapped before the capture's first copy.
    if (sensorSize.width > 0 && sensorSize.height > 0)
        for (cv::Mat& image : frameSet_.images)
            image = cv::Mat::zeros(sensorSize, CV_8UC1);
}

PreviewOffer::~PreviewOffer()
{
    sem_destroy(&wake_);
}

void PreviewOffer::wake()
{
    sem_post(&wake_); // never blocks
}

bool PreviewOffer::offer(uint64_t frameSet, Clock::time_point readAt, const std::vector<cv::Mat>& images,
                         uint64_t queueBytes, uint64_t queueBoundBytes)
{
    // More than half: bytes * 2 > bound, without overflow for any bound.
    const bool overHalf = queueBytes > queueBoundBytes / 2;
    if (overHalf_.exchange(overHalf, std::memory_order_acq_rel) != overHalf)
        wake(); // the worker says so on the page
    if (overHalf)
        return false;
    int expected = Free;
    if (!state_.compare_exchange_strong(expected, Copying, std::memory_order_acquire))
        return false;
    // The slot is this thread's until Filled: the worker waits meanwhile.
    frameSet_.frameSet = frameSet;
    frameSet_.readAt = readAt;
    frameSet_.images.resize(images.size());
    for (size_t k = 0; k < images.size(); ++k)
        images[k].copyTo(frameSet_.images[k]); // same size as last time: no new memory
    state_.store(Filled, std::memory_order_release);
    wake();
    return true;
}

void PreviewOffer::askForOne()
{
    // Only from Held: a slot already free, being filled or filled stays so.
    int expected = Held;
    state_.compare_exchange_strong(expected, Free, std::memory_order_acq_rel);
}

bool PreviewOffer::waitForOne(std::chrono::milliseconds timeout)
{
    if (state_.load(std::memory_order_acquire) == Filled)
        return true;
    if (closed())
        return false;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count() + deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    // One wake at a time: a frame set, a change of the queue's state, or
    // the close. Posts of earlier wakes may still be counted: the state says
    // what happened.
    while (sem_timedwait(&wake_, &deadline) != 0 && errno == EINTR) {
    }
    return state_.load(std::memory_order_acquire) == Filled;
}

void PreviewOffer::withdraw()
{
    int expected = Free;
    if (state_.compare_exchange_strong(expected, Held, std::memory_order_acq_rel))
        return;
    // An offer is being copied in, or has been: dropped once whole. The copy
    // takes a fraction of a millisecond.
    while (state_.load(std::memory_order_acquire) == Copying)
        std::this_thread::yield();
    state_.store(Held, std::memory_order_release);
}

void PreviewOffer::close()
{
    closed_.store(true, std::memory_order_release);
    wake();
}
