#include "timestamps_writer.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

TimestampsWriter::~TimestampsWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TimestampsWriter::open()
{
    // Mode 0666 before the umask, as a file opened through stdio gets.
    fd_ = ::open(kTimestampsFileName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    return fd_ >= 0 && writeLine(kTimestampsHeaderLine);
}

bool TimestampsWriter::append(const FrameTimestamp& stamp)
{
    return writeLine(timestampLine(stamp));
}

bool TimestampsWriter::writeLine(const std::string& line)
{
    // No buffering in between: the line reaches the file now or the failure
    // is seen now. A short write (a full disk) counts as a failure; its torn
    // line has no line feed, so readers skip it.
    for (;;) {
        const ssize_t written = ::write(fd_, line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        return written == static_cast<ssize_t>(line.size());
    }
}
