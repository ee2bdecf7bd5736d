// Appends the lines of timestamps.csv as the capture goes: each line with
// one write of its own (unless the disk fills up in the middle of it), so a
// capture killed at any moment leaves complete lines that are true and at
// most one torn line at the end.
#pragma once

#include "files/append_only_file.h"
#include "recording/recording_timestamps.h"

class TimestampsWriter {
public:
    // Creates the file as a new file (O_EXCL | O_NOFOLLOW: a capture only
    // starts in a directory without a recording, so anything already under
    // the name, a planted link or FIFO included, is refused) and writes its
    // header line. False with errno telling why.
    bool create();
    // False when the line could not be written completely; errno tells why.
    bool append(const FrameTimestamp& stamp);

private:
    bool writeLine(const std::string& line);
    AppendOnlyFile file_;
};
