#include "frame_buffer_pool.h"

FrameBufferPool::Buffer* FrameBufferPool::take(size_t bytes)
{
    Buffer* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            owned_.push_back(std::make_unique<Buffer>());
            buffer = owned_.back().get();
        } else {
            buffer = free_.back();
            free_.pop_back();
        }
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
