#include "imaging/image_records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/ownership.h"

namespace morvex {

namespace {

// The pixels start at this offset in the record's block, aligned for SIMD.
constexpr size_t kPixelOffset = (sizeof(_KyvraImage) + 63) / 64 * 64;

const char kEmptyLabel[] = "";

} // namespace

_KyvraImage* newLibraryImage(int width, int height, int format)
{
    if (width < 0 || height < 0 || (format != KYVRA_FORMAT_GRAY8 && format != KYVRA_FORMAT_RGB24))
        return nullptr;
    const size_t channels = format == KYVRA_FORMAT_RGB24 ? 3 : 1;
    const size_t step = static_cast<size_t>(width) * channels;
    if (step > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    if (height != 0 && step > (std::numeric_limits<size_t>::max() - kPixelOffset) / static_cast<size_t>(height))
        return nullptr;
    // Record and pixels are one block.
    ReleaseOnFailure block(std::malloc(kPixelOffset + step * static_cast<size_t>(height)), destroyWithFree);
    if (block.get() == nullptr)
        return nullptr;
    std::memset(block.get(), 0, kPixelOffset);
    auto* record = block.get<_KyvraImage>();
    record->label = kEmptyLabel;
    record->reserved_a = 1;
    record->backend = KYVRA_BACKEND_MEMORY;
    record->format = format;
    record->width = width;
    record->height = height;
    record->step = static_cast<int32_t>(step);
    record->data = block.get<uint8_t>() + kPixelOffset;
    handOut(Owned::Image, record, destroyWithFree);
    return block.handOver<_KyvraImage>();
}

cv::Mat viewOfRecord(const _KyvraImage& image)
{
    if (image.backend != KYVRA_BACKEND_MEMORY || image.data == nullptr || image.width <= 0 || image.height <= 0)
        return cv::Mat();
    int type;
    size_t packed;
    if (image.format == KYVRA_FORMAT_GRAY8) {
        type = CV_8UC1;
        packed = static_cast<size_t>(image.width);
    } else if (image.format == KYVRA_FORMAT_RGB24) {
        type = CV_8UC3;
        packed = static_cast<size_t>(image.width) * 3;
    } else {
        return cv::Mat();
    }
    if (image.step < 0 || (image.step != 0 && static_cast<size_t>(image.step) < packed))
        return cv::Mat();
    const size_t step = image.step == 0 ? packed : static_cast<size_t>(image.step);
    return cv::Mat(image.height, image.width, type, image.data, step);
}

} // namespace morvex
