// "timestamps.csv", the time stamps of a recording: a header line, then one
// line per raw frame file, "frame,sensor,index,time_ns" in decimal. The
// capture appends a line once the frame file has its final name, so a
// capture that is killed may leave a torn last line: readers take only
// complete lines (ended by a line feed) and skip any they cannot parse.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* kTimestampsFileName = "timestamps.csv";
constexpr const char* kTimestampsHeaderLine = "frame,sensor,index,time_ns\n";

struct FrameTimestamp {
    int64_t frame = 0; // frame number, from 1
    int sensor = 0;
    int32_t index = 0;   // the image's index, as the device set it
    uint64_t timeNs = 0; // the image's time_ns
};

// One line of the file, line feed included.
std::string timestampLine(const FrameTimestamp& stamp);

// No line of the file is longer: a well-formed one has at most 64 bytes.
constexpr size_t kMaxTimestampLineBytes = 256;

// The complete, well-formed lines of the file at `path`, in file order.
// False when the file is not a regular file or cannot be read, when its
// first line is not the header, or when a line is longer than
// kMaxTimestampLineBytes (so a file without line ends is never held whole).
bool readTimestamps(const std::string& path, std::vector<FrameTimestamp>& stamps);

// What a reading found besides the well-formed lines.
struct TimestampsReading {
    // Complete lines after the header that are no time stamp: a field too
    // many or too few, a number beyond its range, a sign, anything not a
    // decimal digit.
    int64_t unreadableLines = 0;
    // The first of them, by its line number in the file (the header is
    // line 1); 0 when there is none.
    int64_t firstUnreadableLine = 0;
};

// The same reading, one line at a time: each complete, well-formed line is
// handed to take in file order, and nothing else is kept, so a file of any
// length costs only what take keeps. The result is readTimestamps's.
bool readTimestampLines(const std::string& path, const std::function<void(const FrameTimestamp&)>& take,
                        TimestampsReading& reading);
