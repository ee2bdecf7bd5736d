#include "sim/recorded_timestamps.h"

#include "runtime/input_files.h"
#include "runtime/numbers.h"

namespace morvex {

namespace {

constexpr const char* kHeaderLine = "frame,sensor,index,time_ns";

// A field of digits only (with a leading '-' where allowed), so that the
// locale-free parser sees no sign or spaces it would accept elsewhere.
bool parseField(const std::string& text, bool allowMinus, long long& value)
{
    const size_t first = allowMinus && !text.empty() && text[0] == '-' ? 1 : 0;
    if (first == text.size() || text.find_first_not_of("0123456789", first) != std::string::npos)
        return false;
    return parseWhole(text, value) == NumberParse::Ok;
}

bool parseLine(const std::string& line, RecordedTimestamp& stamp)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(line.substr(at, comma - at));
    fields.push_back(line.substr(at));
    long long frame = 0, sensor = 0, index = 0, timeNs = 0;
    if (fields.size() != 4 || !parseField(fields[0], false, frame) || !parseField(fields[1], false, sensor) ||
        !parseField(fields[2], true, index) || !parseField(fields[3], false, timeNs))
        return false;
    if (frame < 1 || sensor > INT32_MAX || index < INT32_MIN || index > INT32_MAX)
        return false;
    stamp.frame = frame;
    stamp.sensor = static_cast<int>(sensor);
    stamp.index = static_cast<int32_t>(index);
    stamp.timeNs = static_cast<uint64_t>(timeNs);
    return true;
}

} // namespace

bool readRecordedTimestamps(const std::string& path, std::vector<RecordedTimestamp>& stamps)
{
    stamps.clear();
    // A well-formed line has at most 64 bytes; a file without line ends is
    // never held whole.
    constexpr size_t kMaxLineBytes = 256;
    bool first = true;
    bool headerSeen = false;
    std::string error;
    const bool read = readRegularFileLines(path, kMaxLineBytes, [&](const std::string& line, bool complete) {
        if (first) {
            first = false;
            headerSeen = complete && line == kHeaderLine;
            return headerSeen;
        }
        RecordedTimestamp stamp;
        // A last line without its line feed is torn by a stopped capture.
        if (complete && parseLine(line, stamp))
            stamps.push_back(stamp);
        return true;
    }, error);
    if (!read || !headerSeen) {
        stamps.clear();
        return false;
    }
    return true;
}

} // namespace morvex
