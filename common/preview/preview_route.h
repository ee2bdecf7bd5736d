// What a request's path asks the preview for. Only these few paths exist:
// nothing on disk is ever served.
#pragma once

#include <optional>
#include <string>

struct PreviewRoute {
    enum class Kind {
        Page,     // /
        Stream,   // /stream
        Snapshot, // /snapshot
        State,    // /state
        Sensor,   // /sensor/K.jpg
        NotFound,
        BadPath, // cannot be decoded: a bad or NUL escape, a control byte
    };
    Kind kind = Kind::NotFound;
    int sensor = -1; // of Sensor
};

// The path as it came, without its query (which is ignored); sensorCount
// is the rig's (-1 while unknown, when no sensor exists yet).
PreviewRoute routeOf(const std::string& rawPath, int sensorCount);

// The path with its %XX escapes decoded; nothing when one is malformed or
// the path holds a NUL or other control byte.
std::optional<std::string> decodeRequestPath(const std::string& rawPath);
