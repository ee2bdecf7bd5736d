/*
 * Keeps one descriptor from create until destruction, -1 standing for no file, and passes each
 * append straight to writeWhole.
 */
#include "files/append_only_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "files/atomic_file.h"

AppendOnlyFile::~AppendOnlyFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool AppendOnlyFile::create(const std::string& name)
{
    // A second create would lose the descriptor already open.
    if (fd_ >= 0) {
        errno = EBUSY;
        return false;
    }
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool AppendOnlyFile::append(const void* data, size_t size)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return writeWhole(fd_, data, size);
}
