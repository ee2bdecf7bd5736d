#include "files/standard_error_capture.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Above the three standard descriptors, so that nothing here can take the
// place of a closed standard error by accident.
int movedAboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

StandardErrorCapture::CountingBuffer::int_type StandardErrorCapture::CountingBuffer::overflow(int_type c)
{
    written = true;
    return traits_type::not_eof(c);
}

std::streamsize StandardErrorCapture::CountingBuffer::xsputn(const char*, std::streamsize count)
{
    if (count > 0)
        written = true;
    return count;
}

StandardErrorCapture::StandardErrorCapture()
{
    std::cerr.flush();
    std::fflush(stderr);
    // std::cerr into the counting buffer, also when it does not go through
    // stdio; everything else written to descriptor 2 into a pipe.
    previousBuffer_ = std::cerr.rdbuf(&counted_);

    savedDescriptor_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (savedDescriptor_ < 0 && errno != EBADF)
        return; // standard error stays as it is; only std::cerr is captured
    int ends[2];
    // Non-blocking: a decoder that writes more than the pipe holds gets a
    // failed write instead of blocking the program; the first bytes suffice.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeIfOpen(savedDescriptor_);
        return;
    }
    captureReader_ = movedAboveStandard(ends[0]);
    int writer = movedAboveStandard(ends[1]);
    if (captureReader_ < 0 || writer < 0 || ::dup2(writer, STDERR_FILENO) < 0) {
        closeIfOpen(writer);
        closeIfOpen(captureReader_);
        closeIfOpen(savedDescriptor_);
        return;
    }
    closeIfOpen(writer);
    active_ = true;
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

bool StandardErrorCapture::finish()
{
    if (previousBuffer_ != nullptr) {
        std::cerr.rdbuf(previousBuffer_);
        previousBuffer_ = nullptr;
        // A write the pipe refused leaves std::cerr and stdio's stderr in an
        // error state that would swallow the program's own lines.
        std::cerr.clear();
        somethingWritten_ = somethingWritten_ || counted_.written;
    }
    if (active_) {
        std::fflush(stderr);
        std::clearerr(stderr);
        if (savedDescriptor_ >= 0)
            ::dup2(savedDescriptor_, STDERR_FILENO);
        else
            ::close(STDERR_FILENO); // it was closed before
        closeIfOpen(savedDescriptor_);
        char byte;
        ssize_t got;
        do {
            got = ::read(captureReader_, &byte, 1);
        } while (got < 0 && errno == EINTR);
        somethingWritten_ = somethingWritten_ || got > 0;
        closeIfOpen(captureReader_);
        active_ = false;
    }
    return somethingWritten_;
}
