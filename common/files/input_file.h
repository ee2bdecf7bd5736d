// Reading an input file whole into memory, only when it is a regular file
// (directly or through a symbolic link): a FIFO, a device or a directory
// under an input's name is refused at once instead of blocking or being
// read without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // What stands under the name when it is NotRegularFile.
    enum class Kind { SymbolicLink, Directory, Fifo, Other };
    State state = State::Missing;
    Kind kind = Kind::Other;
    int errorNumber = 0;
    std::vector<unsigned char> bytes;
    // The file's size when it was opened: set for Read and TooLarge.
    uint64_t fileSize = 0;

    bool read() const { return state == State::Read; }
    // Why the file was not read, as the end of a message line: "it is not a
    // regular file", "it is larger than N bytes", or the system's text.
    std::string problem(size_t maxBytes) const;
    // For NotRegularFile, what it is instead: "it is a FIFO, not a regular
    // file", "it is a symbolic link, not a regular file".
    std::string notRegularProblem() const;
};

// How a symbolic link under an input's name is taken: followed to a regular
// file, or refused as no regular file itself (NotRegularFile, SymbolicLink),
// for inputs that a writer never makes a link.
enum class LinkRule { Follow, Refuse };

// A file whose size is already above maxBytes is refused before any of it is
// read, so that a huge (or sparse) file costs nothing.
InputFile readInputFile(const std::string& name, size_t maxBytes = std::numeric_limits<size_t>::max(),
                        LinkRule links = LinkRule::Follow);

// The first `count` bytes of an input (all of it when it is shorter), under
// the same rules as readInputFile, with fileSize telling how large the whole
// file is: enough to judge a header before the file is read.
InputFile readInputFileStart(const std::string& name, size_t count, LinkRule links = LinkRule::Follow);

// The largest image file an image input may be; far above any panorama or
// raw frame, and still an allocation a 32-bit process can make.
constexpr size_t kMaxImageFileBytes = size_t{512} << 20;

// Reads a text input line by line, under the same rules as readInputFile,
// handing each line to take without its line feed; complete is false only
// for a last line that has no line feed. No line may be longer than
// maxLineBytes: the first that is ends the reading with TooLarge, so a file
// without line ends is never held whole. take returns false to stop early.
// The result's bytes stay empty.
InputFile readInputLines(const std::string& name, size_t maxLineBytes,
                         const std::function<bool(const std::string& line, bool complete)>& take);
