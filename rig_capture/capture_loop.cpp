#include "capture_loop.h"

#include <algorithm>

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
    while (readFrameSet()) {
        ++frameNumber_;
        printMessage("Captured frame: " + std::to_string(frameNumber_));
        if (!writeFrameSet())
            return End::WriteFailed;
    }
    return End::Stopped;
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
        view.release(); // the view must not outlive the record's pixels
        kyvraFreeImage(record);
        record = nullptr;
        if (!written) {
            releaseFrom(k + 1);
            printMessage("Failed to write image " + name);
            return false;
        }
    }
    return true;
}

void CaptureLoop::releaseFrom(int sensor)
{
    for (int k = sensor; k < sensorCount_; ++k) {
        _KyvraImage*& record = results_[static_cast<size_t>(k)];
        kyvraFreeImage(record);
        record = nullptr;
    }
}
