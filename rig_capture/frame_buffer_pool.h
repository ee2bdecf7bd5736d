// The pixel memory of the frame sets between the reading thread and the
// writing threads, kept and handed out again rather than freed. A frame set
// copied into fresh memory costs a page fault for every 4 kB it touches
// (the allocator gives large blocks back to the system as soon as they are
// freed), which costs several times the copy itself; a recycled buffer is
// already mapped.
//
// When writing falls behind, the reader needs more buffers than were ever
// given back. So that it never waits for fresh memory to be mapped (at a
// high frame rate that wait alone loses frame sets), a thread of the pool
// keeps a few spare buffers of the size last asked for, mapped ahead of
// need. The pool never holds more than the capture's queue bound plus those
// spares.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FrameBufferPool {
public:
    using Buffer = std::vector<unsigned char>;
    // Where a buffer's memory comes from: a new buffer of `bytes`, its pages
    // mapped (filled with zeros); the reader sizes one of 0 itself.
    using MakeBuffer = std::function<std::unique_ptr<Buffer>(size_t bytes)>;
    static std::unique_ptr<Buffer> mappedBuffer(size_t bytes);

    // maxBytes: the most memory the buffers out at once may need (the
    // queue's bound and the frame set in the reader's hands); spareBuffers:
    // how many free buffers the pool keeps ready beyond those. With
    // expectedBytes, the size buffers will most likely be asked for, the
    // spares are made here, before the first take(), as long as they fit in
    // maxBytes.
    FrameBufferPool(size_t maxBytes, size_t spareBuffers, size_t expectedBytes = 0,
                    MakeBuffer makeBuffer = mappedBuffer);
    // Joins the pool's thread; the buffers go with the pool.
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // A buffer of `bytes`: a free one, or a new one when none is free. It
    // stays the pool's; its memory lives as long as the pool.
    Buffer* take(size_t bytes);
    // Makes `buffer` free for the next take(); callable from any thread.
    void giveBack(Buffer* buffer);

private:
    void keepSpares();
    // With mutex_ held: whether the pool's thread should make a buffer.
    bool spareWanted() const;
    // With mutex_ held (or before the pool's thread starts): a new buffer,
    // its pages mapped, joins the free ones.
    void addSpare(std::unique_ptr<Buffer> spare);

    const size_t maxBytes_;
    const size_t spareBuffers_;
    const MakeBuffer makeBuffer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_; // spares are wanted, or the pool ends
    std::vector<std::unique_ptr<Buffer>> owned_; // every buffer made
    std::vector<Buffer*> free_;
    size_t ownedBytes_ = 0;
    size_t bufferBytes_ = 0; // the size last asked for; 0 before the first
    bool ending_ = false;
    bool cannotMakeMore_ = false; // the pool's thread ran out of memory
    std::thread keeper_;
};
