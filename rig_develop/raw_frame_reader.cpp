#include "raw_frame_reader.h"

#include <opencv2/imgcodecs.hpp>

#include "image_decoder.h"
#include "input_file.h"
#include "recording_layout.h"
#include "standard_error.h"

namespace {

RawFrame readRawFrame(int32_t frameNumber, int sensor)
{
    RawFrame frame;
    frame.name = rawFrameFileName(frameNumber, sensor);
    const InputFile file = readInputFile(frame.name);
    if (file.state == InputFile::State::Missing) {
        frame.state = RawFrame::State::Missing;
        return frame;
    }
    frame.state = RawFrame::State::Damaged;
    if (!file.read()) {
        frame.problem = file.problem(0);
        return frame;
    }
    {
        std::lock_guard<std::mutex> quiet(standardErrorLock());
        // Grayscale mode: every raw frame becomes one 8-bit channel whatever
        // the file holds.
        frame.image = decodeImage(file.bytes, cv::IMREAD_GRAYSCALE);
    }
    if (frame.image.empty()) {
        frame.problem = "it is not a whole image";
        return frame;
    }
    frame.state = RawFrame::State::Read;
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
