/*
 * Turns a frame's time stamp into one line of comma-separated decimals and reads a whole file of
 * such lines back. Reading gives each line to a callback, which checks the header first and then
 * sends complete lines through parseLine and parseDecimal; a line that does not parse is dropped
 * without failing the read. The field order is fixed in both timestampLine and parseLine, so the
 * two must change together.
 */
#include "recording_timestamps.h"

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "input_file.h"

namespace {

// The whole of `text` as a decimal number: digits, with a leading minus
// sign only where `allowMinus`.
template <typename Number>
bool parseDecimal(const std::string& text, bool allowMinus, Number& value)
{
    const size_t first = allowMinus && !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses empty text and a lone "-", and also the leading blanks and plus sign that strtoll
    // would accept.
    if (first == text.size() || text.find_first_not_of("0123456789", first) != std::string::npos)
        return false;
    // The conversions set errno on overflow but never clear it, so an older error would look like
    // one; 99999999999999999999 gives ERANGE and false.
    errno = 0;
    if constexpr (std::is_signed_v<Number>)
        value = std::strtoll(text.c_str(), nullptr, 10);
    else
        value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool parseLine(const std::string& line, FrameTimestamp& stamp)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(line.substr(at, comma - at));
    // What follows the last comma is a field even when empty: "1,0,5," makes four fields and fails
    // on the last.
    fields.push_back(line.substr(at));
    long long frame = 0, sensor = 0, index = 0;
    unsigned long long timeNs = 0;
    if (fields.size() != 4 || !parseDecimal(fields[0], false, frame) || !parseDecimal(fields[1], false, sensor) ||
        !parseDecimal(fields[2], true, index) || !parseDecimal(fields[3], false, timeNs))
        return false;
    // Checked while still 64 bits wide, since the casts below would silently change a larger
    // value; sensor cannot be negative, its minus sign being refused.
    if (frame < 1 || sensor > INT32_MAX || index < INT32_MIN || index > INT32_MAX)
        return false;
    stamp.frame = frame;
    stamp.sensor = static_cast<int>(sensor);
    stamp.index = static_cast<int32_t>(index);
    stamp.timeNs = timeNs;
    return true;
}

} // namespace

std::string timestampLine(const FrameTimestamp& stamp)
{
    return std::to_string(stamp.frame) + ',' + std::to_string(stamp.sensor) + ',' + std::to_string(stamp.index) + ',' +
           std::to_string(stamp.timeNs) + '\n';
}

bool readTimestamps(const std::string& path, std::vector<FrameTimestamp>& stamps)
{
    stamps.clear();
    const std::string header(kTimestampsHeaderLine);
    bool first = true;
    bool headerSeen = false;
    const InputFile file = readInputLines(path, kMaxTimestampLineBytes, [&](const std::string& line, bool complete) {
        if (first) {
            first = false;
            // The line arrives without its line feed, which the header constant includes.
            headerSeen = complete && line + '\n' == header;
            return headerSeen;
        }
        // A last line without its line feed is torn: the capture was
        // stopped while writing it.
        FrameTimestamp stamp;
        if (complete && parseLine(line, stamp))
            stamps.push_back(stamp);
        return true;
    });
    // Lines gathered before a read failure are dropped too, so false always comes with an empty
    // vector.
    if (!file.read() || !headerSeen) {
        stamps.clear();
        return false;
    }
    return true;
}
