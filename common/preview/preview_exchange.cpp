/*
 * Keeps the latest value of each thing the two sides share under one mutex, and wakes sleepers
 * through one condition variable. Publishing replaces the old value, so a slow reader skips
 * pictures instead of queueing them. The calls that can end a wait (a new picture, a new viewer,
 * the close) notify after they have let go of the lock; the other setters only store.
 */
#include "preview/preview_exchange.h"

#include <utility>

#include "base/event_rate.h"

namespace {

// The preview's own rate is taken over this many of its latest pictures.
constexpr size_t kRateWindow = 16;

} // namespace

void PreviewExchange::publishFigures(const CaptureFigures& figures)
{
    std::lock_guard<std::mutex> lock(mutex_);
    figures_ = figures;
}

CaptureFigures PreviewExchange::figures() const
{
    // The source is copied out so that it runs without the mutex: a slow one holds up nobody here,
    // and one that calls back into the exchange does not deadlock.
    std::function<std::optional<CaptureFigures>()> source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = figuresSource_;
    }
    // Read where the capture writes them, as of the latest frame set.
    if (source)
        if (std::optional<CaptureFigures> fresh = source())
            return *fresh;
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
}

void PreviewExchange::setFiguresSource(std::function<std::optional<CaptureFigures>()> source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    figuresSource_ = std::move(source);
}

bool PreviewExchange::waitUntilWanted(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so with a viewer already counted this returns at
    // once. The end of a viewer need not notify, as nothing waits for the count to fall.
    changed_.wait_for(lock, timeout, [&] { return closed_ || viewers_ > 0; });
    return viewers_ > 0 && !closed_;
}

void PreviewExchange::publishPicture(std::shared_ptr<const PreviewPicture> picture)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newest_ = std::move(picture);
        publishedAt_.push_back(Clock::now());
        // At the 17th picture the oldest time goes, so the rate is taken over at most 16 times.
        if (publishedAt_.size() > kRateWindow)
            publishedAt_.pop_front();
    }
    changed_.notify_all();
}

void PreviewExchange::setBlenderRefusal(std::optional<std::string> why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    blenderRefusal_ = std::move(why);
}

void PreviewExchange::setPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
}

std::shared_ptr<const PreviewPicture> PreviewExchange::newest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

std::shared_ptr<const PreviewPicture> PreviewExchange::waitNewer(uint64_t after,
                                                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Strictly newer: with `after` 41, a picture of frame set 41 leaves the caller asleep and 42
    // wakes it.
    changed_.wait_for(lock, timeout, [&] { return closed_ || (newest_ && newest_->frameSet > after); });
    // After a time-out this may be the picture the caller already has, so the caller must compare
    // frame numbers.
    return newest_;
}

std::optional<std::string> PreviewExchange::blenderRefusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blenderRefusal_;
}

bool PreviewExchange::paused() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

std::optional<double> PreviewExchange::previewFps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ratePerSecond(publishedAt_);
}

PreviewExchange::Viewer::Viewer(PreviewExchange& exchange)
    : exchange_(exchange)
{
    {
        std::lock_guard<std::mutex> lock(exchange_.mutex_);
        ++exchange_.viewers_;
    }
    exchange_.changed_.notify_all();
}

PreviewExchange::Viewer::~Viewer()
{
    // The exchange must outlive its viewers, since their end still locks its mutex.
    std::lock_guard<std::mutex> lock(exchange_.mutex_);
    --exchange_.viewers_;
}

int PreviewExchange::viewers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return viewers_;
}

void PreviewExchange::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool PreviewExchange::closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}
