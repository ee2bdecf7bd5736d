#include "atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::string temporaryNameFor(const std::string& finalName)
{
    return finalName + ".partial";
}

bool writeFileAtomically(const std::string& finalName, const unsigned char* data, size_t size)
{
    const std::string temporaryName = temporaryNameFor(finalName);
    // Mode 0666 before the umask, as a file opened through stdio gets.
    const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // No fsync: a capture that is killed leaves complete files or none
    // either way, and a sync per frame file would throttle the capture.
    const bool written = writeAll(fd, data, size);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporaryName.c_str(), finalName.c_str()) != 0) {
        ::unlink(temporaryName.c_str());
        return false;
    }
    return true;
}
