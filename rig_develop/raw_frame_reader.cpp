#include "raw_frame_reader.h"

#include <opencv2/imgcodecs.hpp>

#include "recording_layout.h"

namespace {

RawFrame readRawFrame(int32_t frameNumber, int sensor)
{
    RawFrame frame;
    frame.name = rawFrameFileName(frameNumber, sensor);
    // Grayscale mode: every raw frame becomes one 8-bit channel whatever the
    // file holds.
    frame.image = cv::imread(frame.name, cv::IMREAD_GRAYSCALE);
    frame.state = frame.image.empty() ? RawFrame::State::Missing : RawFrame::State::Read;
    return frame;
}

} // namespace

RawFrameReader::RawFrameReader(int sensorCount, int framesAhead)
    : sensorCount_(sensorCount),
      frames_(static_cast<size_t>(sensorCount) * static_cast<size_t>(framesAhead)),
      thread_(&RawFrameReader::readAll, this)
{
}

RawFrameReader::~RawFrameReader()
{
    frames_.close();
    thread_.join();
}

RawFrame RawFrameReader::next()
{
    std::optional<RawFrame> frame = frames_.pop();
    return frame ? std::move(*frame) : RawFrame{};
}

void RawFrameReader::readAll()
{
    for (int32_t frameNumber = 1;; ++frameNumber) {
        for (int sensor = 0; sensor < sensorCount_; ++sensor) {
            RawFrame frame = readRawFrame(frameNumber, sensor);
            const bool usable = frame.state == RawFrame::State::Read;
            if (!frames_.push(std::move(frame)) || !usable) {
                frames_.close(); // nothing follows: the taker sees the end after this one
                return;
            }
        }
    }
}
