// The time stamps a recording keeps beside its raw frame files
// ("timestamps.csv": a header line "frame,sensor,index,time_ns", then one
// line per raw frame file), read back so that a replayed recording delivers
// the index and time_ns it was captured with. The capture appends a line
// after each frame file, so a killed capture may leave a torn last line:
// only complete lines (ended by a line feed) count, and lines that do not
// parse are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

constexpr const char* kTimestampsFileName = "timestamps.csv";

struct RecordedTimestamp {
    int64_t frame = 0; // frame number, from 1
    int sensor = 0;
    int32_t index = 0;
    uint64_t timeNs = 0;
};

// The complete, well-formed lines of the file at `path`, in file order.
// False when the file cannot be opened or does not start with the header.
bool readRecordedTimestamps(const std::string& path, std::vector<RecordedTimestamp>& stamps);

} // namespace morvex
