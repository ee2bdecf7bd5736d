#include "files/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

SharedMemoryFile::SharedMemoryFile(const char* name)
{
    // The child process is given it under a number of its own.
    descriptor_ = memfd_create(name, MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (descriptor_ < 0)
        fail("memfd_create");
}

SharedMemoryFile SharedMemoryFile::adopt(int descriptor)
{
    SharedMemoryFile file;
    file.descriptor_ = descriptor;
    return file;
}

SharedMemoryFile::~SharedMemoryFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

SharedMemoryFile::SharedMemoryFile(SharedMemoryFile&& other) noexcept : descriptor_(other.descriptor_)
{
    other.descriptor_ = -1;
}

void SharedMemoryFile::setSize(size_t bytes)
{
    if (ftruncate(descriptor_, static_cast<off_t>(bytes)) != 0)
        fail("ftruncate of the shared memory");
    if (fcntl(descriptor_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        fail("sealing the shared memory");
}

size_t SharedMemoryFile::size() const
{
    struct stat status {};
    if (fstat(descriptor_, &status) != 0)
        return 0;
    return static_cast<size_t>(status.st_size);
}

bool SharedMemoryFile::sealFurtherWriters()
{
    return fcntl(descriptor_, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0;
}

SharedMapping::SharedMapping(const SharedMemoryFile& file, size_t bytes, bool writable) : bytes_(bytes)
{
    void* at = mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file.descriptor(), 0);
    if (at == MAP_FAILED)
        fail("mmap of the shared memory");
    data_ = at;
}

SharedMapping::~SharedMapping()
{
    if (data_ != nullptr)
        munmap(data_, bytes_);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept : data_(other.data_), bytes_(other.bytes_)
{
    other.data_ = nullptr;
    other.bytes_ = 0;
}
