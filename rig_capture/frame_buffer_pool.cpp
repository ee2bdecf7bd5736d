#include "frame_buffer_pool.h"

#include <algorithm>
#include <new>

#include "stop_request.h"

std::unique_ptr<FrameBufferPool::Buffer> FrameBufferPool::mappedBuffer(size_t bytes)
{
    return std::make_unique<Buffer>(bytes);
}

FrameBufferPool::FrameBufferPool(size_t maxBytes, size_t spareBuffers, size_t expectedBytes, MakeBuffer makeBuffer)
    : maxBytes_(maxBytes), spareBuffers_(spareBuffers), makeBuffer_(std::move(makeBuffer))
{
    if (expectedBytes > 0 && expectedBytes <= maxBytes / std::max<size_t>(spareBuffers, 1)) {
        for (size_t i = 0; i < spareBuffers; ++i)
            addSpare(makeBuffer_(expectedBytes));
        bufferBytes_ = expectedBytes;
    }
    // Started last: it shares the members set above.
    keeper_ = threadWithoutStopSignals(&FrameBufferPool::keepSpares, this);
}

FrameBufferPool::~FrameBufferPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    keeper_.join();
}

FrameBufferPool::Buffer* FrameBufferPool::take(size_t bytes)
{
    Buffer* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bufferBytes_ = bytes;
        if (free_.empty()) {
            // None ready: this thread maps one itself.
            owned_.push_back(makeBuffer_(0));
            buffer = owned_.back().get();
            ownedBytes_ += bytes;
        } else {
            buffer = free_.back();
            free_.pop_back();
            if (buffer->size() != bytes)
                ownedBytes_ = ownedBytes_ - buffer->size() + bytes;
        }
        if (spareWanted())
            wake_.notify_one();
    }
    // Outside the lock: only a buffer of another size touches new memory.
    buffer->resize(bytes);
    return buffer;
}

void FrameBufferPool::giveBack(Buffer* buffer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(buffer);
}

bool FrameBufferPool::spareWanted() const
{
    return !cannotMakeMore_ && bufferBytes_ > 0 && free_.size() < spareBuffers_ &&
           ownedBytes_ + bufferBytes_ <= maxBytes_ + spareBuffers_ * bufferBytes_;
}

void FrameBufferPool::keepSpares()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || spareWanted(); });
        if (ending_)
            return;
        const size_t bytes = bufferBytes_;
        lock.unlock();
        std::unique_ptr<Buffer> spare;
        try {
            // Filled with zeros: every page is mapped here, not by the reader.
            spare = makeBuffer_(bytes);
        } catch (const std::bad_alloc&) {
            // The reader makes its own buffers then, and meets the shortage
            // where the program reports it.
        }
        lock.lock();
        if (!spare) {
            cannotMakeMore_ = true;
            continue;
        }
        // The reader may have made buffers of its own meanwhile, or asked
        // for another size: a spare past the bound, or of the old size, goes.
        if (bytes != bufferBytes_ || ownedBytes_ + bytes > maxBytes_ + spareBuffers_ * bytes)
            continue;
        addSpare(std::move(spare));
    }
}

void FrameBufferPool::addSpare(std::unique_ptr<Buffer> spare)
{
    ownedBytes_ += spare->size();
    free_.push_back(spare.get());
    owned_.push_back(std::move(spare));
}
