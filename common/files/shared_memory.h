// Memory shared with a child process: an anonymous memory file (memfd) that
// the child inherits by its descriptor, and mappings of it. The file has no
// name in any directory and holds nothing once the last descriptor and
// mapping are gone. Its size is set once and then sealed, so that neither
// side can shrink it under the other's mapping (which would end the other
// with SIGBUS); where the kernel can, the side that writes seals it against
// any further writable mapping, so the child can map it to read only.
#pragma once

#include <cstddef>

class SharedMemoryFile {
public:
    // A new, empty file, closed on exec: a child process is given it under
    // a number of its own.
    // Throws std::system_error when the system refuses.
    explicit SharedMemoryFile(const char* name);
    // Takes over an inherited descriptor.
    static SharedMemoryFile adopt(int descriptor);
    ~SharedMemoryFile();
    SharedMemoryFile(SharedMemoryFile&& other) noexcept;
    SharedMemoryFile& operator=(SharedMemoryFile&&) = delete;
    SharedMemoryFile(const SharedMemoryFile&) = delete;
    SharedMemoryFile& operator=(const SharedMemoryFile&) = delete;

    int descriptor() const { return descriptor_; }
    // Sets the size, zero-filled, and seals it. Throws std::system_error.
    void setSize(size_t bytes);
    // The size now (0 before setSize).
    size_t size() const;
    // Seals the file against every writable mapping made from now on (the
    // ones made before stay writable); false where the kernel cannot.
    bool sealFurtherWriters();

private:
    SharedMemoryFile() = default;
    int descriptor_ = -1;
};

// One mapping of a shared memory file, unmapped when it ends.
class SharedMapping {
public:
    // `bytes` from the start of `file`, to read and write or to read only.
    // Throws std::system_error when the system refuses.
    SharedMapping(const SharedMemoryFile& file, size_t bytes, bool writable);
    ~SharedMapping();
    SharedMapping(SharedMapping&& other) noexcept;
    SharedMapping& operator=(SharedMapping&&) = delete;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    void* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};
