// The pixel memory of the frame sets between the reading thread and the
// writing threads, kept and handed out again rather than freed. A frame set
// copied into fresh memory costs a page fault for every 4 kB it touches
// (the allocator gives large blocks back to the system as soon as they are
// freed), which cost several times the copy itself; a recycled buffer is
// already mapped.
//
// The pool never holds more than the most buffers out at once, which the
// capture's queue bounds.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class FrameBufferPool {
public:
    using Buffer = std::vector<unsigned char>;

    // A buffer of `bytes`: one given back before, or a new one when none is
    // free. It stays the pool's; its memory lives as long as the pool.
    Buffer* take(size_t bytes);
    // Makes `buffer` free for the next take(); callable from any thread.
    void giveBack(Buffer* buffer);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Buffer>> owned_; // every buffer made
    std::vector<Buffer*> free_;
};
