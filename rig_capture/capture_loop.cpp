#include "capture_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image_bridge.h"
#include "messages.h"
#include "recording_layout.h"
#include "sdk_error.h"
#include "stop_request.h"

CaptureLoop::CaptureLoop(KyvraDevice device, int sensorCount)
    : device_(device), sensorCount_(sensorCount),
      // At least one entry, so the tables handed to the library are never
      // null, even for a rig without sensors.
      requests_(static_cast<size_t>(std::max(sensorCount, 1)), 0),
      results_(static_cast<size_t>(std::max(sensorCount, 1)), nullptr)
{
    for (int k = 0; k < sensorCount_; ++k)
        requests_[static_cast<size_t>(k)] = KYVRA_RAW_IMAGE0 + k;
}

CaptureLoop::End CaptureLoop::run()
{
    if (!timestamps_.open()) {
        failWrite(kTimestampsFileName, errno, sensorCount_); // no record is held yet
        return End::WriteFailed;
    }
    while (readFrameSet()) {
        ++frameNumber_;
        reportIndices();
        printMessage("Captured frame: " + std::to_string(frameNumber_));
        if (!writeFrameSet())
            return End::WriteFailed;
    }
    return End::Stopped;
}

void CaptureLoop::reportIndices()
{
    indices_.clear();
    for (int k = 0; k < sensorCount_; ++k)
        indices_.push_back(results_[static_cast<size_t>(k)]->index);
    const IndexPattern::FrameSetReport report = pattern_.observe(indices_);
    const std::string frame = std::to_string(frameNumber_);
    if (report.missedBefore > 0)
        printMessage("Missed " + std::to_string(report.missedBefore) + " frame sets before frame " + frame);
    if (report.outOfStep) {
        printMessage("Sensor " + std::to_string(report.outOfStep->sensor) + " out of step in frame " + frame +
                     ": index " + std::to_string(report.outOfStep->index) + ", expected " +
                     std::to_string(report.outOfStep->expected));
    }
}

std::string CaptureLoop::closingMessage() const
{
    std::string message = "Captured " + std::to_string(frameNumber_) + " frame sets";
    if (pattern_.known())
        message += ", " + std::to_string(pattern_.missedTotal()) + " missed";
    return message;
}

bool CaptureLoop::readFrameSet()
{
    for (;;) {
        if (stopRequested())
            return false;
        const int status = kyvraDeviceReadData(device_, sensorCount_, requests_.data(), nullptr, results_.data(), 1);
        if (status == KYVRA_NO_DATA)
            continue; // nothing delivered yet: ask again at once
        if (status != KYVRA_SUCCESS)
            reportSdkError(status);
        return true;
    }
}

bool CaptureLoop::writeFrameSet()
{
    for (int k = 0; k < sensorCount_; ++k) {
        _KyvraImage*& record = results_[static_cast<size_t>(k)];
        cv::Mat view;
        convertRawImage(*record, view);
        const std::string name = rawFrameFileName(frameNumber_, k);
        printMessage("Writing " + name);
        const bool written = writer_.write(name, view);
        const int writeError = errno;
        const FrameTimestamp stamp{frameNumber_, k, record->index, record->time_ns};
        view.release(); // the view must not outlive the record's pixels
        kyvraFreeImage(record);
        record = nullptr;
        if (!written)
            return failWrite("image " + name, writeError, k + 1);
        // Only once the frame file has its final name: every line names a
        // file that is there.
        if (!timestamps_.append(stamp))
            return failWrite(kTimestampsFileName, errno, k + 1);
    }
    return true;
}

bool CaptureLoop::failWrite(const std::string& what, int error, int releaseFromSensor)
{
    releaseFrom(releaseFromSensor);
    printMessage("Failed to write " + what + ": " + std::strerror(error));
    return false;
}

void CaptureLoop::releaseFrom(int sensor)
{
    for (int k = sensor; k < sensorCount_; ++k) {
        _KyvraImage*& record = results_[static_cast<size_t>(k)];
        kyvraFreeImage(record);
        record = nullptr;
    }
}
