#include "timestamps_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "atomic_file.h"

TimestampsWriter::~TimestampsWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TimestampsWriter::open()
{
    // Mode 0666 before the umask, as a file opened through stdio gets.
    fd_ = ::open(kTimestampsFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0666);
    return fd_ >= 0 && writeLine(kTimestampsHeaderLine);
}

bool TimestampsWriter::append(const FrameTimestamp& stamp)
{
    return writeLine(timestampLine(stamp));
}

bool TimestampsWriter::writeLine(const std::string& line)
{
    // No buffering in between: the line reaches the file now or the failure
    // is seen now. After a short write (a full disk) the rest is tried once
    // more, which fails with the system's reason; the torn line has no line
    // feed, so readers skip it.
    return writeWhole(fd_, line.data(), line.size());
}
