// How the stand-in reads the files of a recording it plays back: only
// regular files (directly or through a symbolic link), opened without
// waiting (a FIFO under a recording's name must not hang a program that
// merely opens the device list), and never more than a bound into memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace morvex {

// The whole file at path, at most maxBytes. False with `error` (the end of a
// message line, such as "not a regular file") otherwise.
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes,
                     std::string& error);

// The file's lines, without their line feeds, handed to take in order;
// complete is false only for a last line without a line feed. A line longer
// than maxLineBytes ends the reading with false. take returns false to stop.
bool readRegularFileLines(const std::string& path, size_t maxLineBytes,
                          const std::function<bool(const std::string& line, bool complete)>& take,
                          std::string& error);

} // namespace morvex
