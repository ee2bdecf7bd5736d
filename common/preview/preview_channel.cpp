/*
 * Passes frame sets and figures from a capture to a preview in another process through shared
 * memory, without locks. Frame sets are governed by one atomic control word: want() sets a
 * request, offer() claims a free slot, copies the pixels, makes the slot the newest and wakes
 * waiters, and takeNewest() marks it as being read until release(). The figures bypass that word
 * and use a counter that is odd during a write, so a torn read is noticed and repeated.
 * PreviewFeed must lay out the memory before PreviewIntake is built over it.
 */
#include "preview/preview_channel.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

// The word both sides change with compare-and-swap, and the futex the
// preview waits on: which slot holds the newest frame set, which one the
// preview reads and which one the capture writes (each 1 + slot, 0 for
// none), whether the preview wants a frame set, and a count of hand-overs
// that changes the word with each one, so that a waiter wakes.
struct PreviewControlWord {
    std::atomic<uint32_t> state;
};

namespace {

// An atomic built on a lock would keep that lock in one process's own memory, where it could not
// hold off the other process.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the control word is shared between processes");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the figures are shared between processes");

// The three slot fields take two bits each, and kSlotBits is the mask for one of them. With slot 0
// newest, slot 1 being read and a request pending, the low bits are 1 + (2 << 2) + 64 = 73. The
// hand-over count starts at bit 8, so it wraps on overflow without touching the fields below.
constexpr uint32_t kNewestShift = 0;
constexpr uint32_t kReadingShift = 2;
constexpr uint32_t kWritingShift = 4;
constexpr uint32_t kSlotBits = 3;
constexpr uint32_t kWanted = 1u << 6;
constexpr uint32_t kCountUnit = 1u << 8;

int slotAt(uint32_t state, uint32_t shift)
{
    return static_cast<int>((state >> shift) & kSlotBits) - 1;
}

uint32_t withSlot(uint32_t state, uint32_t shift, int slot)
{
    // Slot -1 is stored as 0, which clears the field.
    return (state & ~(kSlotBits << shift)) | (static_cast<uint32_t>(slot + 1) << shift);
}

constexpr uint64_t kMagic = 0x31776569766572ull; // "review1", backwards

// The figures, each an atomic word, read again when the count changed
// while they were read (odd: being written).
enum Figure : size_t {
    // The Has figures tell whether the optional value after them is present, because 0 is itself a
    // possible value, as for free disk bytes.
    FrameSets,
    Missed,
    HasGap,
    GapFirst,
    GapCount,
    HasRate,
    RateBits,
    QueueBytes,
    QueueBound,
    HasDisk,
    DiskFree,
    HasSecondsLeft,
    SecondsLeftBits,
    HasMinFree,
    MinFree,
    HasBeforeMinFree,
    BeforeMinFree,
    Paused,
    Published,
    FigureCount,
};

struct SlotMeta {
    std::atomic<uint64_t> handedOver;
    std::atomic<uint64_t> frameSet;
    std::atomic<int64_t> readAtNs;
    std::atomic<int32_t> rows;
    std::atomic<int32_t> cols;
};

struct DataHeader {
    uint64_t magic;
    uint64_t sensorCount;
    uint64_t imageBytes;
    uint64_t rigTextBytes;
    std::atomic<uint64_t> handedOver;
    std::atomic<uint64_t> figuresCount;
    std::atomic<uint64_t> figures[FigureCount];
    SlotMeta slots[2];
};

constexpr size_t kPage = 4096;

size_t roundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

size_t rigTextOffset()
{
    return roundUp(sizeof(DataHeader), 64);
}

size_t slotBytes(const PreviewChannelShape& shape)
{
    return roundUp(static_cast<size_t>(shape.sensorCount) * static_cast<size_t>(shape.imageBytes), kPage);
}

// With 2 sensors, imageBytes 5000 and a header and text that fit in one page, a slot is 10000
// bytes rounded up to 12288. Slot 0 starts at 4096 and slot 1 at 16384; asking for slot 2 gives
// 28672, the end of the data, which is what previewDataBytes() returns.
size_t slotOffset(const PreviewChannelShape& shape, int slot)
{
    return roundUp(rigTextOffset() + shape.rigTextBytes, kPage) + static_cast<size_t>(slot) * slotBytes(shape);
}

uint64_t bitsOf(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleOf(uint64_t bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Wakes every waiter on the word; never blocks.
void wakeAll(std::atomic<uint32_t>& word)
{
    // This is not the process-private form of the futex call, since the waiter sleeps in another
    // process.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

size_t previewDataBytes(const PreviewChannelShape& shape)
{
    return slotOffset(shape, 2);
}

PreviewFeed::PreviewFeed(void* control, void* data, const PreviewChannelShape& shape, const std::string& rigText)
    : control_(new (control) PreviewControlWord{}), data_(static_cast<unsigned char*>(data)), shape_(shape)
{
    control_->state.store(0, std::memory_order_relaxed);
    auto* header = new (data_) DataHeader{};
    header->magic = kMagic;
    header->sensorCount = static_cast<uint64_t>(shape.sensorCount);
    header->imageBytes = shape.imageBytes;
    // The preview computes its slot offsets from this size while offer() uses shape.rigTextBytes,
    // so the two must lead to the same page.
    header->rigTextBytes = rigText.size();
    std::memcpy(data_ + rigTextOffset(), rigText.data(), std::min(rigText.size(), shape.rigTextBytes));
    std::atomic_thread_fence(std::memory_order_release);
}

bool PreviewFeed::offer(uint64_t frameSet, std::chrono::steady_clock::time_point readAt,
                        const std::vector<RawImageView>& images)
{
    if (images.size() != static_cast<size_t>(shape_.sensorCount))
        return false;
    // A slot keeps one rows and cols pair for the whole set, so every image must match the first.
    // A null pointer is accepted only for an empty image. Nothing is claimed yet, so a refusal
    // here leaves the request standing.
    for (const RawImageView& image : images)
        if (image.rows < 0 || image.cols < 0 ||
            static_cast<uint64_t>(image.rows) * static_cast<uint64_t>(image.cols) > shape_.imageBytes ||
            (image.rows > 0 && image.cols > 0 && image.data == nullptr) ||
            images.front().rows != image.rows || images.front().cols != image.cols)
            return false;
    uint32_t state = control_->state.load(std::memory_order_acquire);
    int slot = -1;
    for (;;) {
        if ((state & kWanted) == 0 || slotAt(state, kWritingShift) >= 0)
            return false;
        const int newest = slotAt(state, kNewestShift);
        const int reading = slotAt(state, kReadingShift);
        slot = -1;
        // With slot 0 newest and slot 1 still being read, none is free and the set is declined,
        // but the wanted bit stays for a later offer. With slot 0 both newest and being read, slot
        // 1 is chosen.
        for (int s = 0; s < 2 && slot < 0; ++s)
            if (s != newest && s != reading)
                slot = s;
        if (slot < 0)
            return false;
        // Clearing the request and claiming the slot in one exchange gives one frame set per
        // request. A failed exchange reloads state, and the slot is chosen anew because the
        // preview may have started reading another.
        const uint32_t next = withSlot(state & ~kWanted, kWritingShift, slot);
        if (control_->state.compare_exchange_weak(state, next, std::memory_order_acq_rel))
            break;
    }
    // The slot is the capture's alone until it is the newest.
    auto* header = reinterpret_cast<DataHeader*>(data_);
    unsigned char* pixels = data_ + slotOffset(shape_, slot);
    for (const RawImageView& image : images) {
        const size_t row = static_cast<size_t>(image.cols);
        // Rows are packed to cols bytes, dropping the source's padding, while each image starts a
        // full imageBytes after the last; takeNewest() relies on both.
        for (int y = 0; y < image.rows; ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * row, image.data + static_cast<size_t>(y) * image.step, row);
        pixels += shape_.imageBytes;
    }
    SlotMeta& meta = header->slots[slot];
    const uint64_t handedOver = header->handedOver.load(std::memory_order_relaxed) + 1;
    meta.handedOver.store(handedOver, std::memory_order_relaxed);
    meta.frameSet.store(frameSet, std::memory_order_relaxed);
    meta.readAtNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(readAt.time_since_epoch()).count(),
                        std::memory_order_relaxed);
    meta.rows.store(images.empty() ? 0 : images.front().rows, std::memory_order_relaxed);
    meta.cols.store(images.empty() ? 0 : images.front().cols, std::memory_order_relaxed);
    header->handedOver.store(handedOver, std::memory_order_release);
    // The preview may have changed its request or its reading slot during the copy, so the word is
    // read again and those fields are carried over.
    state = control_->state.load(std::memory_order_acquire);
    for (;;) {
        uint32_t next = withSlot(state, kWritingShift, -1);
        next = withSlot(next, kNewestShift, slot) + kCountUnit;
        if (control_->state.compare_exchange_weak(state, next, std::memory_order_acq_rel))
            break;
    }
    wakeAll(control_->state);
    return true;
}

void PreviewFeed::publishFigures(const CaptureFigures& figures, bool paused)
{
    auto* header = reinterpret_cast<DataHeader*>(data_);
    const uint64_t count = header->figuresCount.load(std::memory_order_relaxed);
    // From a count of 4, this stores 5 to mark the block as being written, and the last store
    // makes it 6. The fence ensures that a reader who meets a new value below also finds the count
    // changed.
    header->figuresCount.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const auto put = [&](Figure figure, uint64_t value) {
        header->figures[figure].store(value, std::memory_order_relaxed);
    };
    put(FrameSets, figures.frameSets);
    put(Missed, figures.missed);
    put(HasGap, figures.lastGap ? 1 : 0);
    put(GapFirst, figures.lastGap ? figures.lastGap->first : 0);
    put(GapCount, figures.lastGap ? figures.lastGap->count : 0);
    put(HasRate, figures.rateFps ? 1 : 0);
    put(RateBits, bitsOf(figures.rateFps.value_or(0)));
    put(QueueBytes, figures.queueBytes);
    put(QueueBound, figures.queueBoundBytes);
    put(HasDisk, figures.diskFreeBytes ? 1 : 0);
    put(DiskFree, figures.diskFreeBytes.value_or(0));
    put(HasSecondsLeft, figures.secondsLeft ? 1 : 0);
    put(SecondsLeftBits, bitsOf(figures.secondsLeft.value_or(0)));
    put(HasMinFree, figures.minFreeBytes ? 1 : 0);
    put(MinFree, figures.minFreeBytes.value_or(0));
    put(HasBeforeMinFree, figures.bytesBeforeMinFree ? 1 : 0);
    put(BeforeMinFree, figures.bytesBeforeMinFree.value_or(0));
    put(Paused, paused ? 1 : 0);
    // Tells real figures from the zeroed block, whose even count of 0 would pass as a whole read.
    put(Published, 1);
    header->figuresCount.store(count + 2, std::memory_order_release);
}

void PreviewFeed::previewGone()
{
    // The newest slot is kept, so the next preview can take the last frame set at once. A reading
    // field left set would go on withholding its slot from offer().
    uint32_t state = control_->state.load(std::memory_order_acquire);
    while (!control_->state.compare_exchange_weak(state, withSlot(state & ~kWanted, kReadingShift, -1),
                                                  std::memory_order_acq_rel)) {
    }
}

PreviewIntake::PreviewIntake(void* control, const void* data, size_t dataBytes)
    : control_(static_cast<PreviewControlWord*>(control)), data_(static_cast<const unsigned char*>(data))
{
    // The header may be read only once the mapping is known to hold it.
    if (dataBytes < sizeof(DataHeader))
        throw std::runtime_error("the capture's shared memory is too small");
    const auto* header = reinterpret_cast<const DataHeader*>(data_);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (header->magic != kMagic || header->sensorCount > 1024)
        throw std::runtime_error("the capture's shared memory holds no rig");
    shape_.sensorCount = static_cast<int>(header->sensorCount);
    shape_.imageBytes = header->imageBytes;
    shape_.rigTextBytes = static_cast<size_t>(header->rigTextBytes);
    // Comparing imageBytes first keeps its product with up to 1024 sensors from wrapping around
    // inside previewDataBytes().
    if (shape_.imageBytes > dataBytes || previewDataBytes(shape_) > dataBytes)
        throw std::runtime_error("the capture's shared memory is smaller than its rig");
}

std::string PreviewIntake::rigText() const
{
    return std::string(reinterpret_cast<const char*>(data_ + rigTextOffset()), shape_.rigTextBytes);
}

std::optional<CaptureFigures> PreviewIntake::figures(bool& paused) const
{
    const auto* header = reinterpret_cast<const DataHeader*>(data_);
    uint64_t values[FigureCount] = {};
    // The capture writes its figures once a frame set: a read that met a
    // write is made again, a few times at most.
    bool whole = false;
    for (int attempt = 0; attempt < 64 && !whole; ++attempt) {
        const uint64_t before = header->figuresCount.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        for (size_t k = 0; k < FigureCount; ++k)
            values[k] = header->figures[k].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // The same even count before and after means that no write overlapped. With 4 before and 5
        // or 6 after, the values may be mixed and are read again.
        whole = header->figuresCount.load(std::memory_order_relaxed) == before;
    }
    if (!whole || values[Published] == 0)
        return std::nullopt;
    CaptureFigures figures;
    figures.frameSets = values[FrameSets];
    figures.missed = values[Missed];
    if (values[HasGap])
        figures.lastGap = MissedRun{values[GapFirst], values[GapCount]};
    if (values[HasRate])
        figures.rateFps = doubleOf(values[RateBits]);
    figures.queueBytes = values[QueueBytes];
    figures.queueBoundBytes = values[QueueBound];
    if (values[HasDisk])
        figures.diskFreeBytes = values[DiskFree];
    if (values[HasSecondsLeft])
        figures.secondsLeft = doubleOf(values[SecondsLeftBits]);
    if (values[HasMinFree])
        figures.minFreeBytes = values[MinFree];
    if (values[HasBeforeMinFree])
        figures.bytesBeforeMinFree = values[BeforeMinFree];
    paused = values[Paused] != 0;
    return figures;
}

void PreviewIntake::want(bool wanted)
{
    uint32_t state = control_->state.load(std::memory_order_acquire);
    while (!control_->state.compare_exchange_weak(state, wanted ? state | kWanted : state & ~kWanted,
                                                  std::memory_order_acq_rel)) {
    }
}

uint64_t PreviewIntake::newest() const
{
    const uint32_t state = control_->state.load(std::memory_order_acquire);
    const int slot = slotAt(state, kNewestShift);
    if (slot < 0)
        return 0;
    return reinterpret_cast<const DataHeader*>(data_)->slots[slot].handedOver.load(std::memory_order_relaxed);
}

void PreviewIntake::waitForNewer(uint64_t seen, std::chrono::milliseconds timeout) const
{
    // The word must be read before newest() is called: a hand-over in between changes its count,
    // so the futex call returns at once instead of sleeping through it. A signal or another change
    // of the word can also end the wait early, so the caller has to check newest() again.
    const uint32_t state = control_->state.load(std::memory_order_acquire);
    if (newest() > seen)
        return;
    timespec wait{};
    // The wait is split because tv_nsec must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    wait.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
    // Returns at once when the word changed since it was read above.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&control_->state), FUTEX_WAIT, state, &wait, nullptr, 0);
}

std::optional<PreviewIntake::FrameSet> PreviewIntake::takeNewest()
{
    uint32_t state = control_->state.load(std::memory_order_acquire);
    int slot = -1;
    for (;;) {
        slot = slotAt(state, kNewestShift);
        if (slot < 0)
            return std::nullopt;
        // The exchange succeeds only while the slot is still the newest, so offer() cannot be
        // writing to it. The newest field stays set, so a second call returns the same set until
        // another is handed over. Calling again without release() moves the hold to the newer slot
        // and leaves the earlier views unprotected.
        if (control_->state.compare_exchange_weak(state, withSlot(state, kReadingShift, slot),
                                                  std::memory_order_acq_rel))
            break;
    }
    const auto* header = reinterpret_cast<const DataHeader*>(data_);
    const SlotMeta& meta = header->slots[slot];
    FrameSet frameSet;
    frameSet.handedOver = meta.handedOver.load(std::memory_order_relaxed);
    frameSet.frameSet = meta.frameSet.load(std::memory_order_relaxed);
    frameSet.readAt = std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(meta.readAtNs.load(std::memory_order_relaxed)));
    const int rows = meta.rows.load(std::memory_order_relaxed);
    const int cols = meta.cols.load(std::memory_order_relaxed);
    const unsigned char* pixels = data_ + slotOffset(shape_, slot);
    for (int k = 0; k < shape_.sensorCount; ++k) {
        frameSet.images.push_back(RawImageView{pixels, rows, cols, static_cast<size_t>(cols)});
        pixels += shape_.imageBytes;
    }
    return frameSet;
}

void PreviewIntake::release()
{
    // Only the hold ends here: the slot remains closed to offer() for as long as it is the newest.
    uint32_t state = control_->state.load(std::memory_order_acquire);
    while (!control_->state.compare_exchange_weak(state, withSlot(state, kReadingShift, -1),
                                                  std::memory_order_acq_rel)) {
    }
}
