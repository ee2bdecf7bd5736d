#include "recording/timestamps_writer.h"

bool TimestampsWriter::create()
{
    return file_.create(kTimestampsFileName) && writeLine(kTimestampsHeaderLine);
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
    return file_.append(line.data(), line.size());
}
