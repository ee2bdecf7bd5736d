// Reading an input file whole into memory, only when it is a regular file
// (directly or through a symbolic link): a FIFO, a device or a directory
// under an input's name is refused at once instead of blocking or being
// read without end.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

struct InputFile {
    enum class State {
        Read,           // bytes holds the whole file
        Missing,        // nothing under the name (a dangling link included)
        NotRegularFile, // a FIFO, device, directory or socket
        TooLarge,       // more than the caller's bound
        Unreadable,     // there, but opening or reading failed (errorNumber)
    };
    State state = State::Missing;
    int errorNumber = 0;
    std::vector<unsigned char> bytes;

    bool read() const { return state == State::Read; }
    // Why the file was not read, as the end of a message line: "it is not a
    // regular file", "it is larger than N bytes", or the system's text.
    std::string problem(size_t maxBytes) const;
};

InputFile readInputFile(const std::string& name, size_t maxBytes = std::numeric_limits<size_t>::max());
