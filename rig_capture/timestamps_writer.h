// Appends the lines of timestamps.csv as the capture goes: each line with
// one write of its own, so a capture killed at any moment leaves complete
// lines that are true and at most one torn line at the end.
#pragma once

#include "recording_timestamps.h"

class TimestampsWriter {
public:
    TimestampsWriter() = default;
    ~TimestampsWriter();
    TimestampsWriter(const TimestampsWriter&) = delete;
    TimestampsWriter& operator=(const TimestampsWriter&) = delete;

    // Creates or truncates the file and writes its header line.
    bool open();
    // False when the line could not be written completely.
    bool append(const FrameTimestamp& stamp);

private:
    bool writeLine(const std::string& line);
    int fd_ = -1;
};
