#include "imaging/image_records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "runtime/ownership.h"

namespace morvex {

namespace {

// The pixels start at this offset in the record's block, aligned for SIMD.
// Between the record and the pixels the block keeps its own size, in a place
// the record's holder never writes.
constexpr size_t kPixelOffset = (sizeof(_KyvraImage) + 63) / 64 * 64;
constexpr size_t kSizeOffset = (sizeof(_KyvraImage) + alignof(size_t) - 1) / alignof(size_t) * alignof(size_t);
static_assert(kSizeOffset + sizeof(size_t) <= kPixelOffset, "no room for the block size");

const char kEmptyLabel[] = "";

// Released image blocks kept for the next image of the same size. Programs
// make and release images of the same few sizes frame after frame; freed
// blocks of a megabyte and more went back to the system and every page was
// faulted in again for the next frame. Bounded in bytes, so a change of
// sizes only costs the first frames. Under AddressSanitizer every release
// frees its block, so that a record used after its release is still caught.
class ImageBlockCache {
public:
    static ImageBlockCache& instance()
    {
        static ImageBlockCache cache;
        return cache;
    }

    void* take(size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->size == size) {
                void* block = it->block;
                bytes_ -= size;
                blocks_.erase(it);
                return block;
            }
        }
        return nullptr;
    }

    void put(void* block, size_t size)
    {
        if (kKeepBlocks) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes_ + size <= kMaxBytes && blocks_.size() < kMaxBlocks) {
                blocks_.push_back(Block{block, size});
                bytes_ += size;
                return;
            }
        }
        std::free(block);
    }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kKeepBlocks = false;
#else
    static constexpr bool kKeepBlocks = true;
#endif
    static constexpr size_t kMaxBytes = size_t(64) << 20;
    static constexpr size_t kMaxBlocks = 32;
    struct Block {
        void* block;
        size_t size;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;
    size_t bytes_ = 0;
};

size_t& blockSizeOf(void* block)
{
    return *reinterpret_cast<size_t*>(static_cast<uint8_t*>(block) + kSizeOffset);
}

void recycleImageBlock(void* block)
{
    ImageBlockCache::instance().put(block, blockSizeOf(block));
}

} // namespace

namespace {

// Bytes of the block of a record of width x height pixels of `format`
// (record and pixels); 0 for a record that cannot be made.
size_t imageBlockSize(int width, int height, int format)
{
    if (width < 0 || height < 0 || (format != KYVRA_FORMAT_GRAY8 && format != KYVRA_FORMAT_RGB24))
        return 0;
    const size_t channels = format == KYVRA_FORMAT_RGB24 ? 3 : 1;
    const size_t step = static_cast<size_t>(width) * channels;
    if (step > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    if (height != 0 && step > (std::numeric_limits<size_t>::max() - kPixelOffset) / static_cast<size_t>(height))
        return 0;
    return kPixelOffset + step * static_cast<size_t>(height);
}

} // namespace

void reserveLibraryImages(int width, int height, int format, int count)
{
    const size_t size = imageBlockSize(width, height, format);
    if (size == 0)
        return;
    for (int i = 0; i < count; ++i) {
        void* block = std::malloc(size);
        if (block == nullptr)
            return;
        std::memset(block, 0, size); // maps every page now
        blockSizeOf(block) = size;
        recycleImageBlock(block);
    }
}

_KyvraImage* newLibraryImage(int width, int height, int format)
{
    const size_t size = imageBlockSize(width, height, format);
    if (size == 0)
        return nullptr;
    const size_t step = static_cast<size_t>(width) * (format == KYVRA_FORMAT_RGB24 ? 3 : 1);
    // Record and pixels are one block.
    void* reused = ImageBlockCache::instance().take(size);
    ReleaseOnFailure block(reused != nullptr ? reused : std::malloc(size), recycleImageBlock);
    if (block.get() == nullptr)
        return nullptr;
    std::memset(block.get(), 0, kPixelOffset);
    blockSizeOf(block.get()) = size;
    auto* record = block.get<_KyvraImage>();
    record->label = kEmptyLabel;
    record->reserved_a = 1;
    record->backend = KYVRA_BACKEND_MEMORY;
    record->format = format;
    record->width = width;
    record->height = height;
    record->step = static_cast<int32_t>(step);
    record->data = block.get<uint8_t>() + kPixelOffset;
    handOut(Owned::Image, record, recycleImageBlock);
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
