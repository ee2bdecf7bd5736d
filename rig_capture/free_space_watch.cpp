#include "free_space_watch.h"

#include <algorithm>

#include <sys/statvfs.h>

namespace {

constexpr uint64_t kOneGigabyte = uint64_t{1} << 30;

} // namespace

std::optional<uint64_t> freeBytesHere()
{
    struct statvfs space {};
    if (::statvfs(".", &space) != 0)
        return std::nullopt;
    // 64 bits: on a 32-bit system the block count times the block size
    // overflows an unsigned long from 4 GB on.
    return static_cast<uint64_t>(space.f_bavail) * static_cast<uint64_t>(space.f_frsize);
}

FreeSpaceWatch::FreeSpaceWatch(uint64_t queueBytes)
    : limitBytes_(std::max(kOneGigabyte, queueBytes))
{
}

bool FreeSpaceWatch::lowNow()
{
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const Clock::time_point now = Clock::now();
    if (looked_ && now - lastLook_ < std::chrono::seconds(1))
        return false;
    looked_ = true;
    lastLook_ = now;
    const std::optional<uint64_t> free = freeBytesHere();
    if (!free)
        return false; // nothing to tell; a full disk still shows as a failed write
    const uint64_t freeBytes = *free;
    freeBytes_ = freeBytes;
    freeBytesKnown_ = true;
    if (told_ || freeBytes >= limitBytes_)
        return false;
    told_ = true;
    return true;
}

std::optional<uint64_t> FreeSpaceWatch::freeBytes() const
{
    if (!freeBytesKnown_)
        return std::nullopt;
    return freeBytes_.load();
}
