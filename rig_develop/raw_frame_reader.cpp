#include "raw_frame_reader.h"

#include <optional>

#include "recording/raw_frame_file.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"
#include "base/stop_request.h"

namespace {

// The raw frame file as the recording layer opens and judges it, against
// its line in checksums.xxh128 when it has one.
RawFrame readRawFrame(int32_t frameNumber, int sensor, cv::Size sensorSize,
                      const std::optional<RecordingChecksums>& checksums)
{
    RawFrame frame;
    frame.name = rawFrameFileName(frameNumber, sensor);
    const FileDigest* checksum = checksums ? checksums->of(frame.name) : nullptr;
    const RawFrameFile file = readRawFrameFile(frame.name, sensorSize, frame.image, checksum);
    if (file.state == RawFrameFile::State::Missing) {
        frame.state = RawFrame::State::Missing;
    } else if (file.problem) {
        frame.state = RawFrame::State::Damaged;
        frame.damage = file.problem->lineFor(frame.name);
    } else {
        frame.state = RawFrame::State::Read;
    }
    return frame;
}

} // namespace

RawFrameReader::RawFrameReader(int sensorCount, int framesAhead, cv::Size sensorSize, int32_t firstFrame)
    : sensorCount_(sensorCount),
      sensorSize_(sensorSize),
      firstFrame_(firstFrame),
      frames_(static_cast<size_t>(sensorCount) * static_cast<size_t>(framesAhead)),
      // A stop signal is for the program's thread, which decides where to stop.
      thread_(threadWithoutStopSignals(&RawFrameReader::readAll, this))
{
}

RawFrameReader::~RawFrameReader()
{
    frames_.close();
    thread_.join();
}

RawFrame RawFrameReader::next()
{
    std::optional<Entry> entry = frames_.pop();
    if (!entry)
        return RawFrame{};
    if (entry->failure)
        std::rethrow_exception(entry->failure);
    return std::move(entry->frame);
}

void RawFrameReader::readAll()
{
    try {
        readFrames();
    } catch (...) {
        // Memory ran out while reading (the decoders allocate): the program's
        // thread gets the failure in place of the frame, and nothing follows.
        // The queue was made with room to spare, so this push allocates no
        // more than the entry itself, and a failure to push still ends the
        // queue below.
        try {
            frames_.push(Entry{RawFrame{}, std::current_exception()});
        } catch (...) {
        }
        frames_.close();
    }
}

void RawFrameReader::readFrames()
{
    // Read once: the lines of the files the capture had written whole.
    const std::optional<RecordingChecksums> checksums = readRecordingChecksums();
    for (int32_t frameNumber = firstFrame_;; ++frameNumber) {
        for (int sensor = 0; sensor < sensorCount_; ++sensor) {
            RawFrame frame = readRawFrame(frameNumber, sensor, sensorSize_, checksums);
            const bool usable = frame.state == RawFrame::State::Read;
            if (!frames_.push(Entry{std::move(frame), nullptr}) || !usable) {
                frames_.close(); // nothing follows: the taker sees the end after this one
                return;
            }
        }
    }
}
