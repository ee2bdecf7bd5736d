/*
 * Serves raw images and their recorded stamps from a recording directory. open() works in a fixed
 * order: rig, number of complete frame sets, stamp table sized by that number, then a trial decode
 * of the first set. After that only the image cache changes, guarded by cacheMutex_. rawImage()
 * and recordedStamp() both send the frame index through frameSetOf(), so an image and its stamp
 * come from the same set.
 */
#include "sim/replay.h"

#include <cstdio>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "imaging/opencv_failure.h"
#include "runtime/input_files.h"
#include "runtime/status.h"
#include "sim/rig_file.h"
#include "sim/recorded_timestamps.h"

namespace morvex {

namespace fs = std::filesystem;

std::string replayRawFrameFileName(int64_t frameNumber, int sensor)
{
    // The longest name fits: 6 + 20 + 10 + 11 + 4 characters and the terminator make 52. Frame 7
    // of sensor 2 gives Frame-000007-RAW_IMAGE2.bmp.
    char name[64];
    std::snprintf(name, sizeof name, "Frame-%06lld-RAW_IMAGE%d.bmp", static_cast<long long>(frameNumber), sensor);
    return name;
}

namespace {

bool frameSetComplete(const fs::path& directory, int64_t frameNumber, int sensorCount)
{
    for (int k = 0; k < sensorCount; ++k) {
        std::error_code ec;
        if (!fs::is_regular_file(directory / replayRawFrameFileName(frameNumber, k), ec))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<RecordingReplay> RecordingReplay::open(const std::string& directory, std::string& error,
                                                       size_t cacheBudgetBytes)
{
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        error = "recording " + directory + ": not a directory";
        return nullptr;
    }
    std::unique_ptr<RecordingReplay> replay(new RecordingReplay());
    replay->directory_ = directory;
    replay->cacheBudgetBytes_ = cacheBudgetBytes;
    if (!loadRigFile((fs::path(directory) / "device_info").string(), replay->rig_, error))
        return nullptr;

    const int count = replay->rig_.sensorCount;
    // A rig without sensors opens with zero frame sets. The sensor checks in rawImage() and
    // recordedStamp() then turn every request away before frameSetOf() could divide by zero.
    if (count > 0) {
        int64_t complete = 0;
        while (frameSetComplete(directory, complete + 1, count))
            ++complete;
        if (complete == 0) {
            error = "recording " + directory + ": no complete frame set (" + replayRawFrameFileName(1, 0) + " .. " +
                    replayRawFrameFileName(1, count - 1) + ")";
            return nullptr;
        }
        replay->completeFrameSets_ = complete;
        replay->loadStamps();
        // The first frame set tells at once whether the files fit the rig;
        // later ones are checked as they are read.
        for (int k = 0; k < count; ++k) {
            cv::Mat first = replay->decode(1, k, &error);
            if (first.empty())
                return nullptr;
        }
    }
    return replay;
}

cv::Mat RecordingReplay::decode(int64_t frameNumber, int sensor, std::string* error) const
{
    const std::string path = (fs::path(directory_) / replayRawFrameFileName(frameNumber, sensor)).string();
    {
        // Held only for the lookup, so that threads can read and decode files at the same time. If
        // two decode the same image, the second finds the key taken further down and adds nothing.
        std::lock_guard<std::mutex> lock(cacheMutex_);
        auto hit = cache_.find(Key(frameNumber, sensor));
        // The returned matrix shares its pixels with the cache entry, so callers must not write to
        // it; rawImage() hands out a copy for that reason.
        if (hit != cache_.end())
            return hit->second;
    }
    // Far above what any image file of the rig's size takes (a 24-bit BMP
    // is the largest), and a bound on what one file may make the replay hold.
    const size_t maxBytes = size_t{64} * 1024 + size_t{4} * static_cast<size_t>(rig_.width) *
                                                    static_cast<size_t>(rig_.height);
    std::vector<unsigned char> fileBytes;
    std::string why;
    if (!readRegularFile(path, maxBytes, fileBytes, why)) {
        if (error)
            *error = "recording " + directory_ + ": " + path + " cannot be read (" + why + ")";
        return cv::Mat();
    }
    cv::Mat image;
    try {
        image = cv::imdecode(fileBytes, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception& failure) {
        if (isOutOfMemory(failure))
            throw; // not a fault of the file: the boundary reports it as out of memory
        image.release();
    }
    if (image.empty()) {
        if (error)
            *error = "recording " + directory_ + ": " + path + " cannot be decoded";
        return cv::Mat();
    }
    if (image.cols != rig_.width || image.rows != rig_.height || image.type() != CV_8UC1) {
        if (error) {
            *error = "recording " + directory_ + ": " + path + " is " + std::to_string(image.cols) + " x " +
                     std::to_string(image.rows) + ", device_info says " + std::to_string(rig_.width) + " x " +
                     std::to_string(rig_.height);
        }
        return cv::Mat();
    }
    const size_t bytes = image.total() * image.elemSize();
    std::lock_guard<std::mutex> lock(cacheMutex_);
    const Key key(frameNumber, sensor);
    // An image larger than the whole budget is not kept, since evicting everything would still not
    // make room. Otherwise the oldest entries go: with a budget of 10 and two images of 4 held, a
    // third would make 12, so one is dropped and 8 remain. Age counts from insertion; a hit does
    // not renew it.
    if (cache_.count(key) == 0 && bytes <= cacheBudgetBytes_) {
        while (cacheBytes_ + bytes > cacheBudgetBytes_ && !cacheOrder_.empty()) {
            auto oldest = cache_.find(cacheOrder_.front());
            cacheBytes_ -= oldest->second.total() * oldest->second.elemSize();
            cache_.erase(oldest);
            cacheOrder_.pop_front();
        }
        cache_.emplace(key, image);
        cacheOrder_.push_back(key);
        cacheBytes_ += bytes;
    }
    return image;
}

size_t RecordingReplay::cachedBytes() const
{
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return cacheBytes_;
}

void RecordingReplay::loadStamps()
{
    std::vector<RecordedTimestamp> lines;
    // A recording without usable time stamps still plays: stamps_ stays empty and recordedStamp()
    // returns nothing.
    if (!readRecordedTimestamps((fs::path(directory_) / kTimestampsFileName).string(), lines))
        return;
    const int count = rig_.sensorCount;
    stamps_.assign(static_cast<size_t>(completeFrameSets_ * count), std::nullopt);
    for (const RecordedTimestamp& line : lines) {
        // Lines of frame sets that are not played back are of no use.
        if (line.frame > completeFrameSets_ || line.sensor >= count)
            continue;
        // With 4 sensors, frame 3 of sensor 1 lands in entry (3 - 1) * 4 + 1 = 9. A later line for
        // the same image replaces the earlier one.
        stamps_[static_cast<size_t>((line.frame - 1) * count + line.sensor)] = RecordedStamp{line.index, line.timeNs};
    }
}

int64_t RecordingReplay::frameSetOf(int64_t frameIndex) const
{
    // The remainder takes the sign of the index, hence the correction. With 5 sets, index 4 gives
    // set 5, index 5 gives set 1, and index -1 leaves -1, becomes 4 and gives set 5.
    int64_t set = frameIndex % completeFrameSets_;
    if (set < 0)
        set += completeFrameSets_;
    return set + 1;
}

std::optional<RecordedStamp> RecordingReplay::recordedStamp(int64_t frameIndex, int sensor) const
{
    if (stamps_.empty() || sensor < 0 || sensor >= rig_.sensorCount)
        return std::nullopt;
    return stamps_[static_cast<size_t>((frameSetOf(frameIndex) - 1) * rig_.sensorCount + sensor)];
}

int RecordingReplay::rawImage(int64_t frameIndex, int sensor, cv::Mat& out, std::string* why) const
{
    if (sensor < 0 || sensor >= rig_.sensorCount)
        return kNoSuchSensor;
    const cv::Mat image = decode(frameSetOf(frameIndex), sensor, why);
    if (image.empty()) {
        out.create(rig_.height, rig_.width, CV_8UC1);
        out.setTo(0);
        return kBadRigFile;
    }
    image.copyTo(out);
    return kOk;
}

} // namespace morvex
