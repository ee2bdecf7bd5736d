/*
 * Turns a text trace of library calls into records that tests can query. readTrace splits each
 * line at its first space and at the arrow, and parsePairs fills the argument and result maps from
 * the two sides. Callers then narrow the list with callsOf, look up values with arg and result,
 * and take list or image values apart with splitList and imageName. Values stay strings
 * throughout; only the status becomes a number.
 */
#include "call_trace.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Splits "k=v k2=v2" into the map; a value in double quotes may hold spaces.
void parsePairs(const std::string& text, std::map<std::string, std::string>& pairs)
{
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        // Text without a further equals sign holds no more pairs, so whatever is left is ignored.
        const size_t equals = text.find('=', pos);
        if (equals == std::string::npos)
            break;
        const std::string key = text.substr(pos, equals - pos);
        size_t end;
        std::string value;
        if (equals + 1 < text.size() && text[equals + 1] == '"') {
            // The search starts behind the opening quote. If the closing quote is absent, the
            // value runs to the end of the text.
            end = text.find('"', equals + 2);
            if (end == std::string::npos)
                end = text.size();
            value = text.substr(equals + 2, end - equals - 2);
            // Steps over the closing quote. After an unterminated value this passes the end of the
            // text, which the loop condition handles.
            ++end;
        } else {
            end = text.find(' ', equals);
            if (end == std::string::npos)
                end = text.size();
            value = text.substr(equals + 1, end - equals - 1);
        }
        // A repeated key keeps its last value.
        pairs[key] = value;
        pos = end;
    }
}

} // namespace

std::string TracedCall::arg(const std::string& key) const
{
    const auto it = args.find(key);
    // An absent key gives a visible marker instead of throwing, so a failed comparison shows it
    // and an empty value stays distinct from a missing one.
    return it == args.end() ? std::string("<none>") : it->second;
}

std::string TracedCall::result(const std::string& key) const
{
    const auto it = results.find(key);
    return it == results.end() ? std::string("<none>") : it->second;
}

std::vector<TracedCall> readTrace(const fs::path& file)
{
    std::vector<TracedCall> calls;
    std::ifstream in(file);
    // A file that cannot be opened yields no lines, and so an empty trace rather than an error.
    for (std::string line; std::getline(in, line);) {
        TracedCall call;
        call.line = line;
        const size_t space = line.find(' ');
        call.operation = line.substr(0, space);
        const size_t arrow = line.find(" -> ");
        // Lines without an arrow are kept too, with their operation and full text, but with empty
        // maps and the default status of -1.
        if (arrow != std::string::npos && space != std::string::npos) {
            // In a call without arguments, such as "op -> 0", the first space is the arrow's own,
            // so the argument text has length zero.
            parsePairs(line.substr(space + 1, arrow > space ? arrow - space - 1 : 0), call.args);
            std::istringstream rest(line.substr(arrow + 4));
            rest >> call.status;
            std::string results;
            std::getline(rest, results);
            parsePairs(results, call.results);
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<TracedCall> callsOf(const std::vector<TracedCall>& trace, const std::string& operation)
{
    std::vector<TracedCall> calls;
    for (const TracedCall& call : trace)
        if (call.operation == operation)
            calls.push_back(call);
    return calls;
}

std::string imageName(const std::string& description)
{
    // Without a colon, find returns npos and the whole description is the name.
    return description.substr(0, description.find(':'));
}

std::vector<std::string> splitList(const std::string& text, char separator)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    // Empty text gives an empty list, and "a,,b" gives three items with an empty one in the
    // middle. A trailing separator adds no item.
    for (std::string item; std::getline(in, item, separator);)
        items.push_back(item);
    return items;
}
