#include "channel_swap.h"

#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace {

void swapRow(uchar* pixels, int count)
{
    int i = 0;
#if CV_SIMD128
    // Sixteen pixels at a time: all of them are loaded before any is stored.
    for (; i + 16 <= count; i += 16) {
        uchar* at = pixels + 3 * i;
        cv::v_uint8x16 first, second, third;
        cv::v_load_deinterleave(at, first, second, third);
        cv::v_store_interleave(at, third, second, first);
    }
#endif
    for (; i < count; ++i)
        std::swap(pixels[3 * i], pixels[3 * i + 2]);
}

} // namespace

void swapFirstAndThirdChannels(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        swapRow(image.ptr<uchar>(y), image.cols);
}
