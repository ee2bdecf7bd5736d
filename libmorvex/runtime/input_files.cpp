/*
 * Reads regular files under a size limit, either whole or line by line. Both readers open the path
 * through InputDescriptor, which checks the file type on the open descriptor and closes it when
 * the reader returns or throws. They then read until a call returns 0, because the size reported
 * at opening may no longer hold. Failures come back as false with a short text in error.
 */
#include "runtime/input_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {
namespace {

// The open file, closed on every way out.
class InputDescriptor {
public:
    // Meant for one open per object: a second call would overwrite fd_ without closing the first
    // descriptor. When open fails after the descriptor exists, the destructor still closes it.
    // Copying is deleted because two owners would close the same number twice.
    InputDescriptor() = default;
    ~InputDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InputDescriptor(const InputDescriptor&) = delete;
    InputDescriptor& operator=(const InputDescriptor&) = delete;

    // Opens path when it is a regular file.
    bool open(const std::string& path, struct stat& status, std::string& error)
    {
        // O_NONBLOCK: a FIFO under the name does not wait for a writer, and
        // is then refused by what the open descriptor is.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        // Asking the descriptor instead of the path means the type and size belong to the file
        // actually opened, even if the name is replaced meanwhile.
        if (::fstat(fd_, &status) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            error = "not a regular file";
            return false;
        }
        // O_NONBLOCK was needed only for the opening; the other status flags are kept as they are.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

    // A read interrupted by a signal is repeated. Any other failure returns -1 with errno still
    // set, so callers must turn it into text before another call changes it.
    ssize_t read(unsigned char* into, size_t size)
    {
        for (;;) {
            const ssize_t got = ::read(fd_, into, size);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

private:
    int fd_ = -1;
};

} // namespace

// On success bytes holds exactly the file's content. On failure it may hold a part of it and must
// not be used.
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes,
                     std::string& error)
{
    bytes.clear();
    InputDescriptor file;
    struct stat status {};
    if (!file.open(path, status, error))
        return false;
    // Checked before the buffer is sized, so an oversized file is refused without allocating for
    // it.
    if (static_cast<uint64_t>(status.st_size) > maxBytes) {
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    // One byte more than the size: a file that grew since shows as such.
    bytes.resize(static_cast<size_t>(status.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        // The buffer must have room before each read, since a read of size 0 returns 0 and would
        // pass for the end of the file. A 100-byte file gets 101 bytes: one read fills 100, the
        // next returns 0. If it grew and all 101 are filled, the buffer becomes 101 + 50 + 4096 =
        // 4247 bytes, or maxBytes + 1 if that is less.
        if (filled == bytes.size()) {
            if (filled > maxBytes) {
                error = "larger than " + std::to_string(maxBytes) + " bytes";
                return false;
            }
            bytes.resize(std::min(filled + filled / 2 + 4096, maxBytes + 1));
        }
        const ssize_t got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > maxBytes) {
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.resize(filled);
    return true;
}

// Lines are delivered while reading goes on, so take may already have seen some when a later error
// returns false. A stop asked for by take counts as success.
bool readRegularFileLines(const std::string& path, size_t maxLineBytes,
                          const std::function<bool(const std::string& line, bool complete)>& take,
                          std::string& error)
{
    InputDescriptor file;
    struct stat status {};
    if (!file.open(path, status, error))
        return false;
    std::vector<unsigned char> chunk(64 * 1024);
    // Carries an unfinished line from one chunk to the next: "ab" at the end of a chunk and "cd"
    // plus a line feed in the next reach take as "abcd".
    std::string line;
    for (;;) {
        const ssize_t got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        const unsigned char* at = chunk.data();
        const unsigned char* end = at + got;
        while (at != end) {
            const unsigned char* feed = std::find(at, end, '\n');
            // Tested before appending, so line never grows past maxLineBytes even when the file
            // has no line feeds.
            if (line.size() + static_cast<size_t>(feed - at) > maxLineBytes) {
                error = "a line is longer than " + std::to_string(maxLineBytes) + " bytes";
                return false;
            }
            line.append(at, feed);
            if (feed == end)
                break;
            if (!take(line, true))
                return true;
            line.clear();
            at = feed + 1;
        }
    }
    // A file ending in a line feed leaves nothing here, and an empty file never calls take. The
    // return value does not matter, as there is nothing left to stop.
    if (!line.empty())
        take(line, false);
    return true;
}

} // namespace morvex
