/*
 * Maps a request's raw path to one of the few things the preview serves. routeOf decodes the
 * escapes once through decodeRequestPath, then compares the decoded path as a whole, so an escaped
 * spelling reaches the same route as the plain one. Only a sensor's path carries a value, which
 * sensorOf reads.
 */
#include "preview/preview_route.h"

#include "base/printable_text.h"

namespace {


// K of "/sensor/K.jpg", written as a plain decimal number.
std::optional<int> sensorOf(const std::string& path)
{
    const std::string prefix = "/sensor/";
    const std::string suffix = ".jpg";
    // "/sensor/.jpg" is just prefix and suffix, 12 bytes, and stops here, so that stoi never gets
    // an empty string.
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // Six digits fit an int, so stoi cannot overflow. "07" is refused, which leaves each sensor
    // one decoded path.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    return std::stoi(digits);
}

} // namespace

std::optional<std::string> decodeRequestPath(const std::string& rawPath)
{
    std::string decoded;
    decoded.reserve(rawPath.size());
    for (size_t i = 0; i < rawPath.size(); ++i) {
        char c = rawPath[i];
        if (c == '%') {
            // Both digits must be there: "/%4" has 3 bytes and its escape begins at 1, so 1 + 2 >=
            // 3 refuses it.
            if (i + 2 >= rawPath.size())
                return std::nullopt;
            const int high = hexDigitValue(rawPath[i + 1]);
            const int low = hexDigitValue(rawPath[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        // Checked after decoding, so that %0A is refused just like the raw byte.
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt;
        decoded += c;
    }
    return decoded;
}

PreviewRoute routeOf(const std::string& rawPath, int sensorCount)
{
    PreviewRoute route;
    const std::optional<std::string> path = decodeRequestPath(rawPath);
    if (!path) {
        route.kind = PreviewRoute::Kind::BadPath;
        return route;
    }
    if (*path == "/")
        route.kind = PreviewRoute::Kind::Page;
    else if (*path == "/stream")
        route.kind = PreviewRoute::Kind::Stream;
    else if (*path == "/snapshot")
        route.kind = PreviewRoute::Kind::Snapshot;
    else if (*path == "/state")
        route.kind = PreviewRoute::Kind::State;
    else if (const std::optional<int> sensor = sensorOf(*path); sensor && *sensor < sensorCount) {
        route.kind = PreviewRoute::Kind::Sensor;
        route.sensor = *sensor;
    }
    return route;
}
