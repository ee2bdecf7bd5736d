// Captures what a library writes to standard error while the program calls
// it, so that none of it reaches the user, and tells whether it wrote
// anything. Image decoders complain there about damaged files (libpng's
// "libpng error: ...", libjpeg's "Corrupt JPEG data: ...", OpenCV's own
// lines on std::cerr) while still returning an image, so their complaint is
// the only sign of the damage.
//
// Descriptor 2 is the process's, not the thread's: the capture must be made
// while holding standardErrorLock() (messages.h), which every thread of the
// program holds while it prints.
#pragma once

#include <iosfwd>
#include <streambuf>

class StandardErrorCapture {
public:
    // From here on, descriptor 2 and std::cerr lead into the capture.
    StandardErrorCapture();
    // Restores standard error as it was.
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture (restoring standard error) and tells whether anything
    // was written meanwhile. What was written is dropped.
    bool finish();

private:
    // Counts what std::cerr is given and keeps none of it.
    class CountingBuffer : public std::streambuf {
    public:
        bool written = false;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char*, std::streamsize count) override;
    };

    CountingBuffer counted_;
    std::streambuf* previousBuffer_ = nullptr;
    int savedDescriptor_ = -1; // standard error as it was; -1 when it was closed
    int captureReader_ = -1;   // the read end of the pipe that descriptor 2 leads into
    bool active_ = false;
    bool somethingWritten_ = false;
};
