#include "atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Pieces handed to one writev: within Linux's IOV_MAX of 1024.
constexpr size_t kPiecesPerCall = 256;

// Writes every piece in order; a short write goes on from the first byte
// not yet written.
bool writeAll(int fd, const ByteSpan* pieces, size_t count)
{
    size_t piece = 0, offset = 0; // the next byte to write: pieces[piece].data + offset
    for (;;) {
        while (piece < count && offset == pieces[piece].size) {
            ++piece;
            offset = 0;
        }
        if (piece == count)
            return true;
        iovec batch[kPiecesPerCall];
        int batchSize = 0;
        for (size_t i = piece; i < count && batchSize < static_cast<int>(kPiecesPerCall); ++i) {
            const size_t skip = i == piece ? offset : 0;
            batch[batchSize].iov_base = const_cast<unsigned char*>(pieces[i].data + skip);
            batch[batchSize].iov_len = pieces[i].size - skip;
            ++batchSize;
        }
        const ssize_t written = ::writev(fd, batch, batchSize);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO; // a regular file that takes nothing would never end the loop
            return false;
        }
        size_t left = static_cast<size_t>(written);
        while (left > 0) {
            const size_t rest = pieces[piece].size - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++piece;
            offset = 0;
        }
    }
}

int createExclusively(const std::string& name)
{
    // Mode 0666 before the umask, as a file opened through stdio gets.
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A new, empty file under the temporary name. Something already there is
// the leftover of a killed writer or was planted: it is unlinked (a symbolic
// link goes, its target stays untouched) and the name created afresh once.
int createTemporary(const std::string& temporaryName)
{
    const int fd = createExclusively(temporaryName);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (::unlink(temporaryName.c_str()) != 0 && errno != ENOENT)
        return -1;
    return createExclusively(temporaryName);
}

} // namespace

std::string temporaryNameFor(const std::string& finalName)
{
    return finalName + ".partial";
}

bool writeFileAtomically(const std::string& finalName, const unsigned char* data, size_t size)
{
    const ByteSpan whole{data, size};
    return writeFileAtomically(finalName, &whole, 1);
}

bool writeFileAtomically(const std::string& finalName, const ByteSpan* pieces, size_t count)
{
    const std::string temporaryName = temporaryNameFor(finalName);
    const int fd = createTemporary(temporaryName);
    if (fd < 0)
        return false;
    // No fsync: a writer that is killed leaves complete files or none either
    // way, and a sync per file would throttle a capture.
    const bool written = writeAll(fd, pieces, count);
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && std::rename(temporaryName.c_str(), finalName.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporaryName.c_str());
        errno = failure;
        return false;
    }
    return true;
}
