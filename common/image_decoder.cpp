#include "image_decoder.h"

#include <iostream>
#include <streambuf>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// A stream buffer that takes every character and keeps none.
class DiscardingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends std::cerr to a discarding buffer for the object's lifetime. The
// programs are single-threaded while they decode, so nothing of their own
// is lost.
class StandardErrorSwallowed {
public:
    StandardErrorSwallowed() : previous_(std::cerr.rdbuf(&discarded_)) {}
    ~StandardErrorSwallowed() { std::cerr.rdbuf(previous_); }
    StandardErrorSwallowed(const StandardErrorSwallowed&) = delete;
    StandardErrorSwallowed& operator=(const StandardErrorSwallowed&) = delete;

private:
    DiscardingBuffer discarded_;
    std::streambuf* previous_;
};

} // namespace

cv::Mat decodeImage(const std::vector<unsigned char>& bytes, int flags)
{
    if (bytes.empty())
        return cv::Mat();
    StandardErrorSwallowed quiet;
    try {
        return cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}
