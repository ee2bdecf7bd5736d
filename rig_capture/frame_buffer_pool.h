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
//
// A buffer taken is an owning handle: it goes back to the pool when the
// handle is dropped, on whichever thread, before or after the pool object
// itself has gone (what the buffers go back to lives as long as any of them).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class FrameBufferPool {
    struct Store;

public:
    using Memory = std::vector<unsigned char>;

    // One buffer of the pool; move-only, and empty once moved from.
    class Buffer {
    public:
        Buffer() = default;
        ~Buffer();
        Buffer(Buffer&& other) noexcept = default;
        Buffer& operator=(Buffer&& other) noexcept;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        unsigned char* data() { return memory_->data(); }
        size_t size() const { return memory_ ? memory_->size() : 0; }
        explicit operator bool() const { return memory_ != nullptr; }

    private:
        friend class FrameBufferPool;
        Buffer(std::shared_ptr<Store> store, std::unique_ptr<Memory> memory);
        void giveBack() noexcept;

        std::shared_ptr<Store> store_;
        std::unique_ptr<Memory> memory_;
    };

    // Where a buffer's memory comes from: new memory of `bytes`, its pages
    // mapped (filled with zeros); the reader sizes memory of 0 itself.
    using MakeMemory = std::function<std::unique_ptr<Memory>(size_t bytes)>;
    static std::unique_ptr<Memory> mappedMemory(size_t bytes);

    // maxBytes: the most memory the buffers out at once may need (the
    // queue's bound and the frame set in the reader's hands); spareBuffers:
    // how many free buffers the pool keeps ready beyond those. With
    // expectedBytes, the size buffers will most likely be asked for, the
    // spares are made here, before the first take(), as long as they fit in
    // maxBytes.
    FrameBufferPool(size_t maxBytes, size_t spareBuffers, size_t expectedBytes = 0,
                    MakeMemory makeMemory = mappedMemory);
    // Ends the pool's thread; the buffers still out go back to no one and
    // are freed with their handles.
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // A buffer of `bytes`: a free one, or a new one when none is free.
    Buffer take(size_t bytes);

private:
    std::shared_ptr<Store> store_;
    std::thread keeper_;
};
