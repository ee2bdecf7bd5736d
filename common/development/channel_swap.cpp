#include "development/channel_swap.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include <opencv2/core.hpp>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define RIG_SWAP_WITH_SSSE3 1
#endif

namespace {

void swapPixels(uchar* pixels, int count)
{
    for (int i = 0; i < count; ++i)
        std::swap(pixels[3 * i], pixels[3 * i + 2]);
}

#ifdef RIG_SWAP_WITH_SSSE3

// Sixteen pixels are 48 bytes, three 16-byte vectors. Byte j of the swapped
// block is byte 3 (j / 3) + 2 - j % 3 of the block, which for 13 of each
// vector's bytes lies in the same vector and for the others in a neighbour.
// kFrom[out][in] picks, byte by byte, what output vector `out` takes from
// input vector `in` (0x80: nothing, a zero to combine with).
using ByteOrder = std::array<signed char, 16>;

constexpr ByteOrder pick(int out, int in)
{
    ByteOrder order{};
    for (int k = 0; k < 16; ++k) {
        const int j = 16 * out + k;
        const int from = 3 * (j / 3) + 2 - j % 3;
        order[static_cast<size_t>(k)] = static_cast<signed char>(from / 16 == in ? from % 16 : 0x80);
    }
    return order;
}

constexpr std::array<std::array<ByteOrder, 3>, 3> kFrom = {{
    {{pick(0, 0), pick(0, 1), pick(0, 2)}},
    {{pick(1, 0), pick(1, 1), pick(1, 2)}},
    {{pick(2, 0), pick(2, 1), pick(2, 2)}},
}};

__attribute__((target("ssse3"))) __m128i take(__m128i from, int out, int in)
{
    return _mm_shuffle_epi8(from, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom[out][in].data())));
}

// Whole blocks of sixteen pixels with byte shuffles; all three vectors of a
// block are loaded before any is stored. The rest one pixel at a time.
__attribute__((target("ssse3"))) void swapPixelsSsse3(uchar* pixels, int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* block = reinterpret_cast<__m128i*>(pixels + 3 * i);
        const __m128i a = _mm_loadu_si128(block);
        const __m128i b = _mm_loadu_si128(block + 1);
        const __m128i c = _mm_loadu_si128(block + 2);
        // Output vector 0 reaches into 1 only, 2 into 1 only; 1 into both.
        _mm_storeu_si128(block, _mm_or_si128(take(a, 0, 0), take(b, 0, 1)));
        _mm_storeu_si128(block + 1, _mm_or_si128(_mm_or_si128(take(a, 1, 0), take(b, 1, 1)), take(c, 1, 2)));
        _mm_storeu_si128(block + 2, _mm_or_si128(take(b, 2, 1), take(c, 2, 2)));
    }
    swapPixels(pixels + 3 * i, count - i);
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#endif

} // namespace

void swapFirstAndThirdChannels(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3);
    int rows = image.rows, cols = image.cols;
    if (image.isContinuous() && static_cast<int64_t>(rows) * cols <= std::numeric_limits<int>::max()) {
        cols *= rows; // one long row
        rows = 1;
    }
    for (int y = 0; y < rows; ++y) {
#ifdef RIG_SWAP_WITH_SSSE3
        if (haveSsse3()) {
            swapPixelsSsse3(image.ptr<uchar>(y), cols);
            continue;
        }
#endif
        swapPixels(image.ptr<uchar>(y), cols);
    }
}
