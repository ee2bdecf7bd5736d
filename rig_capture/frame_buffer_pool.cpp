#include "frame_buffer_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "base/stop_request.h"

// What the pool's thread, the pool and every buffer out share.
struct FrameBufferPool::Store {
    Store(size_t maxBytes, size_t spareBuffers, MakeMemory makeMemory)
        : maxBytes(maxBytes), spareBuffers(spareBuffers), makeMemory(std::move(makeMemory))
    {
    }

    // With mutex held: whether the pool's thread should make a buffer.
    bool spareWanted() const
    {
        return !cannotMakeMore && bufferBytes > 0 && free.size() < spareBuffers &&
               ownedBytes + bufferBytes <= maxBytes + spareBuffers * bufferBytes;
    }
    // With mutex held (or before the pool's thread starts): a new buffer,
    // its pages mapped, joins the free ones.
    void addSpare(std::unique_ptr<Memory> spare)
    {
        ownedBytes += spare->size();
        ++made;
        free.push_back(std::move(spare));
    }
    void keepSpares();

    const size_t maxBytes;
    const size_t spareBuffers;
    const MakeMemory makeMemory;
    mutable std::mutex mutex;
    std::condition_variable wake; // spares are wanted, or the pool ends
    std::vector<std::unique_ptr<Memory>> free;
    size_t made = 0;
    size_t ownedBytes = 0; // of the buffers made, free or out
    size_t bufferBytes = 0; // the size last asked for; 0 before the first
    bool ending = false;
    bool cannotMakeMore = false; // the pool's thread ran out of memory
};

FrameBufferPool::Buffer::Buffer(std::shared_ptr<Store> store, std::unique_ptr<Memory> memory)
    : store_(std::move(store)), memory_(std::move(memory))
{
}

FrameBufferPool::Buffer::~Buffer()
{
    giveBack();
}

FrameBufferPool::Buffer& FrameBufferPool::Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        giveBack();
        store_ = std::move(other.store_);
        memory_ = std::move(other.memory_);
    }
    return *this;
}

void FrameBufferPool::Buffer::giveBack() noexcept
{
    if (memory_ && store_) {
        std::lock_guard<std::mutex> lock(store_->mutex);
        // Room was reserved when the buffer was made: this never allocates.
        store_->free.push_back(std::move(memory_));
    }
    memory_.reset();
    store_.reset();
}

std::unique_ptr<FrameBufferPool::Memory> FrameBufferPool::mappedMemory(size_t bytes)
{
    return std::make_unique<Memory>(bytes);
}

FrameBufferPool::FrameBufferPool(size_t maxBytes, size_t spareBuffers, size_t expectedBytes, MakeMemory makeMemory)
    : store_(std::make_shared<Store>(maxBytes, spareBuffers, std::move(makeMemory)))
{
    if (expectedBytes > 0 && expectedBytes <= maxBytes / std::max<size_t>(spareBuffers, 1)) {
        store_->free.reserve(spareBuffers);
        for (size_t i = 0; i < spareBuffers; ++i)
            store_->addSpare(store_->makeMemory(expectedBytes));
        store_->bufferBytes = expectedBytes;
    }
    // The thread holds what it works on: the store, not the pool.
    keeper_ = threadWithoutStopSignals([store = store_] { store->keepSpares(); });
}

FrameBufferPool::~FrameBufferPool()
{
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        store_->ending = true;
    }
    store_->wake.notify_all();
    keeper_.join();
}

FrameBufferPool::Buffer FrameBufferPool::take(size_t bytes)
{
    std::unique_ptr<Memory> memory;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        store_->bufferBytes = bytes;
        if (store_->free.empty()) {
            // None ready: this thread maps one itself. Room for it on the
            // free list first, so that giving it back never allocates.
            store_->free.reserve(store_->made + 1);
            memory = store_->makeMemory(0);
            ++store_->made;
            store_->ownedBytes += bytes;
        } else {
            memory = std::move(store_->free.back());
            store_->free.pop_back();
            if (memory->size() != bytes)
                store_->ownedBytes = store_->ownedBytes - memory->size() + bytes;
        }
        if (store_->spareWanted())
            store_->wake.notify_one();
    }
    // Outside the lock: only a buffer of another size touches new memory.
    memory->resize(bytes);
    return Buffer(store_, std::move(memory));
}

void FrameBufferPool::Store::keepSpares()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return ending || spareWanted(); });
        if (ending)
            return;
        const size_t bytes = bufferBytes;
        lock.unlock();
        std::unique_ptr<Memory> spare;
        try {
            // Filled with zeros: every page is mapped here, not by the reader.
            spare = makeMemory(bytes);
        } catch (const std::bad_alloc&) {
            // The reader makes its own buffers then, and meets the shortage
            // where the program reports it.
        }
        lock.lock();
        if (!spare) {
            cannotMakeMore = true;
            continue;
        }
        // The reader may have made buffers of its own meanwhile, or asked
        // for another size: a spare past the bound, or of the old size, goes.
        if (bytes != bufferBytes || ownedBytes + bytes > maxBytes + spareBuffers * bytes)
            continue;
        try {
            free.reserve(made + 1);
        } catch (const std::bad_alloc&) {
            cannotMakeMore = true;
            continue;
        }
        addSpare(std::move(spare));
    }
}
