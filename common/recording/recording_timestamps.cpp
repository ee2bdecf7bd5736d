#include "recording/recording_timestamps.h"

#include <charconv>
#include <system_error>

#include "files/input_file.h"

namespace {

// The field of `line` that starts at `at` and ends at the next comma (the
// line's end for the last field) as a decimal number, all of it: digits,
// with a leading minus sign only for a signed Number. `at` moves past the
// comma.
template <typename Number>
bool parseField(const std::string& line, bool last, size_t& at, Number& value)
{
    const size_t end = last ? line.size() : line.find(',', at);
    if (end == std::string::npos || end == at)
        return false;
    const char* first = line.data() + at;
    const char* stop = line.data() + end;
    const std::from_chars_result parsed = std::from_chars(first, stop, value);
    if (parsed.ec != std::errc() || parsed.ptr != stop)
        return false;
    at = end + 1;
    return true;
}

bool parseLine(const std::string& line, FrameTimestamp& stamp)
{
    size_t at = 0;
    uint64_t frame = 0;
    uint64_t sensor = 0;
    int32_t index = 0;
    uint64_t timeNs = 0;
    // A comma in the last field (a field too many) stops its number early.
    if (!parseField(line, false, at, frame) || !parseField(line, false, at, sensor) ||
        !parseField(line, false, at, index) || !parseField(line, true, at, timeNs))
        return false;
    if (frame < 1 || frame > static_cast<uint64_t>(INT64_MAX) || sensor > static_cast<uint64_t>(INT32_MAX))
        return false;
    stamp.frame = static_cast<int64_t>(frame);
    stamp.sensor = static_cast<int>(sensor);
    stamp.index = index;
    stamp.timeNs = timeNs;
    return true;
}

} // namespace

std::string timestampLine(const FrameTimestamp& stamp)
{
    return std::to_string(stamp.frame) + ',' + std::to_string(stamp.sensor) + ',' + std::to_string(stamp.index) + ',' +
           std::to_string(stamp.timeNs) + '\n';
}

bool readTimestampLines(const std::string& path, const std::function<void(const FrameTimestamp&)>& take,
                        TimestampsReading& reading)
{
    reading = TimestampsReading{};
    const std::string header(kTimestampsHeaderLine);
    int64_t lineNumber = 0;
    bool headerSeen = false;
    const InputFile file = readInputLines(path, kMaxTimestampLineBytes, [&](const std::string& line, bool complete) {
        if (++lineNumber == 1) {
            headerSeen = complete && line + '\n' == header;
            return headerSeen;
        }
        // A last line without its line feed is torn: the capture was
        // stopped while writing it (or is writing it now).
        if (!complete)
            return true;
        FrameTimestamp stamp;
        if (parseLine(line, stamp)) {
            take(stamp);
        } else if (reading.unreadableLines++ == 0) {
            reading.firstUnreadableLine = lineNumber;
        }
        return true;
    });
    return file.read() && headerSeen;
}

bool readTimestamps(const std::string& path, std::vector<FrameTimestamp>& stamps)
{
    stamps.clear();
    TimestampsReading reading;
    if (!readTimestampLines(path, [&](const FrameTimestamp& stamp) { stamps.push_back(stamp); }, reading)) {
        stamps.clear();
        return false;
    }
    return true;
}
