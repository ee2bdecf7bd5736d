// A file that grows line by line while a program runs and is never written
// under a temporary name: made new (O_CREAT | O_EXCL | O_NOFOLLOW, so that
// anything already under the name, a planted link or FIFO included, is
// refused), then only appended to, each piece with writes of its own and
// no buffering in between, so that what a kill leaves is whole up to the
// last piece.
#pragma once

#include <cstddef>
#include <string>

class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Creates name as a new file (mode 0666 before the umask, as a file
    // opened through stdio gets). False with errno telling why.
    bool create(const std::string& name);
    // Appends all size bytes, going on after a short write; false with errno
    // telling why (ENOSPC when nothing more can be written and the system
    // gave no reason).
    bool append(const void* data, size_t size);

private:
    int fd_ = -1;
};
