// The capture loop of rig_capture: reads frame sets of raw images, writes
// each raw image as its raw frame file and its line of timestamps.csv, and
// reports the frame sets the device numbered but the capture missed, until a
// stop is requested or a file cannot be written.
#pragma once

#include <string>
#include <vector>

#include "image_file_writer.h"
#include "index_pattern.h"
#include "kyvra.h"
#include "timestamps_writer.h"

class CaptureLoop {
public:
    enum class End {
        Stopped,     // a stop was requested; every frame set is complete
        WriteFailed, // a raw frame file or timestamps.csv could not be written
    };

    CaptureLoop(KyvraDevice device, int sensorCount);

    // Runs until a stop is requested or a write fails. A failed read (other
    // than status 6, which is retried) goes to reportSdkError.
    End run();

    // Frame sets read and written completely.
    int frameSetsCaptured() const { return frameNumber_; }
    // "Captured N frame sets", with ", M missed" while the device's
    // numbering told how many were missed.
    std::string closingMessage() const;

private:
    // False when a stop was requested before a frame set arrived.
    bool readFrameSet();
    // Writes and releases every record of the frame set; false at the first
    // file that cannot be written, with the records after it released too.
    bool writeFrameSet();
    void releaseFrom(int sensor);
    // The gap and out-of-step lines of the frame set just read.
    void reportIndices();
    // "Failed to write " what ": " the system's reason for error.
    bool failWrite(const std::string& what, int error, int releaseFromSensor);

    KyvraDevice device_;
    int sensorCount_;
    // Made once and reused for every read.
    std::vector<int> requests_;
    std::vector<_KyvraImage*> results_;
    int frameNumber_ = 0;
    // The raw frame files are BMPs, so the bytes are those cv::imwrite would
    // write for a ".bmp" name, made to appear atomically.
    ImageFileWriter writer_;
    TimestampsWriter timestamps_;
    IndexPattern pattern_;
    std::vector<int32_t> indices_; // of the frame set just read, reused
};
