#include "raw_frame_reader.h"

#include <algorithm>
#include <optional>

#include "bmp_reader.h"
#include "image_header_size.h"
#include "input_file.h"
#include "raw_frame_decoder.h"
#include "recording_layout.h"
#include "stop_request.h"

namespace {

// Judges the raw frame file by its header and size before reading it
// whole: the sensor size is known, so a file of another image size, or far
// larger than any file of an image of the sensor size, is refused at once,
// whatever its size on disk. Nothing when it may be read.
std::optional<std::string> refusedBeforeReading(const std::string& name, const InputFile& start,
                                                cv::Size sensorSize)
{
    if (hasBmpSignature(start.bytes)) {
        // The strict reader's header checks, the file's size against the
        // header's among them; the pixels are checked once read.
        const BmpImage header = readBmpHeader(start.bytes, start.fileSize);
        if (header.state != BmpImage::State::Read)
            return damagedRawFrameLine(name, header.problem);
    }
    if (const std::optional<cv::Size> declared = declaredImageSize(start.bytes); declared && *declared != sensorSize)
        return wrongRawFrameSizeLine(name, *declared, sensorSize);
    if (start.fileSize > maxImageFileBytes(sensorSize))
        return damagedRawFrameLine(name, "it has " + std::to_string(start.fileSize) + " bytes, more than any " +
                                             std::to_string(sensorSize.width) + " x " +
                                             std::to_string(sensorSize.height) + " image file takes");
    return std::nullopt;
}

RawFrame readRawFrame(int32_t frameNumber, int sensor, cv::Size sensorSize)
{
    RawFrame frame;
    frame.name = rawFrameFileName(frameNumber, sensor);
    const InputFile start = readInputFileStart(frame.name, kImageHeaderBytes);
    if (start.state == InputFile::State::Missing) {
        frame.state = RawFrame::State::Missing;
        return frame;
    }
    frame.state = RawFrame::State::Damaged;
    if (!start.read()) {
        frame.damage = damagedRawFrameLine(frame.name, start.problem(0));
        return frame;
    }
    if (std::optional<std::string> refusal = refusedBeforeReading(frame.name, start, sensorSize)) {
        frame.damage = std::move(*refusal);
        return frame;
    }
    // The bound holds should the file grow after its start was judged; the
    // decoding checks everything again on the bytes read.
    const size_t bound = static_cast<size_t>(
        std::min<uint64_t>(maxImageFileBytes(sensorSize), kMaxImageFileBytes));
    const InputFile file = readInputFile(frame.name, bound);
    if (file.state == InputFile::State::Missing) {
        frame.state = RawFrame::State::Missing;
        return frame;
    }
    if (!file.read()) {
        frame.damage = damagedRawFrameLine(frame.name, file.problem(bound));
        return frame;
    }
    if (std::optional<std::string> damage = decodeRawFrame(frame.name, file.bytes, sensorSize, frame.image)) {
        frame.damage = std::move(*damage);
        return frame;
    }
    frame.state = RawFrame::State::Read;
    return frame;
}

} // namespace

RawFrameReader::RawFrameReader(int sensorCount, int framesAhead, cv::Size sensorSize)
    : sensorCount_(sensorCount),
      sensorSize_(sensorSize),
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
    for (int32_t frameNumber = 1;; ++frameNumber) {
        for (int sensor = 0; sensor < sensorCount_; ++sensor) {
            RawFrame frame = readRawFrame(frameNumber, sensor, sensorSize_);
            const bool usable = frame.state == RawFrame::State::Read;
            if (!frames_.push(Entry{std::move(frame), nullptr}) || !usable) {
                frames_.close(); // nothing follows: the taker sees the end after this one
                return;
            }
        }
    }
}
