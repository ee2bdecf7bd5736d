#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

InputFile failed(InputFile::State state, int errorNumber = 0)
{
    InputFile file;
    file.state = state;
    file.errorNumber = errorNumber;
    return file;
}

} // namespace

std::string InputFile::problem(size_t maxBytes) const
{
    switch (state) {
    case State::Read:
        return "it was read";
    case State::Missing:
        return "it does not exist";
    case State::NotRegularFile:
        return "it is not a regular file";
    case State::TooLarge:
        return "it is larger than " + std::to_string(maxBytes) + " bytes";
    case State::Unreadable:
        break;
    }
    return std::strerror(errorNumber);
}

InputFile readInputFile(const std::string& name, size_t maxBytes)
{
    // Looked at before opening, so that no device is ever opened; and again
    // on the open descriptor, since the name may change in between.
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return failed(InputFile::State::Missing);
        return failed(InputFile::State::Unreadable, errno);
    }
    if (!S_ISREG(status.st_mode))
        return failed(InputFile::State::NotRegularFile);
    // O_NONBLOCK: should a FIFO take the name meanwhile, opening it must not
    // wait for a writer.
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return failed(InputFile::State::Missing);
        return failed(InputFile::State::Unreadable, errno);
    }
    if (::fstat(fd.get(), &status) != 0)
        return failed(InputFile::State::Unreadable, errno);
    if (!S_ISREG(status.st_mode))
        return failed(InputFile::State::NotRegularFile);

    // Reading one byte past the bound is how a file that is too large shows.
    const size_t limit = maxBytes == std::numeric_limits<size_t>::max() ? maxBytes : maxBytes + 1;
    // The size is a hint: the file may grow or shrink while it is read, so
    // reading goes on to the end of the file, up to the limit.
    InputFile file;
    file.state = InputFile::State::Read;
    file.bytes.resize(std::min(static_cast<size_t>(status.st_size) + 1, limit));
    size_t filled = 0;
    for (;;) {
        if (filled == file.bytes.size()) {
            if (filled == limit)
                return failed(InputFile::State::TooLarge);
            file.bytes.resize(std::min(filled + filled / 2 + 4096, limit));
        }
        const ssize_t got = ::read(fd.get(), file.bytes.data() + filled, file.bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(InputFile::State::Unreadable, errno);
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > maxBytes)
        return failed(InputFile::State::TooLarge);
    file.bytes.resize(filled);
    return file;
}
