#include "files/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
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

InputFile notRegular(mode_t mode)
{
    InputFile file = failed(InputFile::State::NotRegularFile);
    file.kind = S_ISLNK(mode)    ? InputFile::Kind::SymbolicLink
                : S_ISDIR(mode)  ? InputFile::Kind::Directory
                : S_ISFIFO(mode) ? InputFile::Kind::Fifo
                                 : InputFile::Kind::Other;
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

std::string InputFile::notRegularProblem() const
{
    switch (kind) {
    case Kind::SymbolicLink:
        return "it is a symbolic link, not a regular file";
    case Kind::Directory:
        return "it is a directory, not a regular file";
    case Kind::Fifo:
        return "it is a FIFO, not a regular file";
    case Kind::Other:
        break;
    }
    return "it is not a regular file";
}

namespace {

// Opens name for reading when it is a regular file (directly or through a
// symbolic link); fd stays -1 otherwise and the result tells why. A reader
// of regular files alone may leave O_NONBLOCK set, as it changes nothing
// for them (blockingReads false: two calls fewer per file).
InputFile openInput(const std::string& name, Descriptor& fd, struct stat& status, LinkRule links,
                    bool blockingReads = true)
{
    // Looked at before opening, so that no device is ever opened; and again
    // on the open descriptor, since the name may change in between.
    const int looked = links == LinkRule::Refuse ? ::lstat(name.c_str(), &status) : ::stat(name.c_str(), &status);
    if (looked != 0) {
        if (errno == ENOENT)
            return failed(InputFile::State::Missing);
        return failed(InputFile::State::Unreadable, errno);
    }
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    // O_NONBLOCK: should a FIFO take the name meanwhile, opening it must not
    // wait for a writer; O_NOFOLLOW, should a link take it.
    const int noFollow = links == LinkRule::Refuse ? O_NOFOLLOW : 0;
    fd.reset(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return failed(InputFile::State::Missing);
        if (errno == ELOOP && links == LinkRule::Refuse)
            return notRegular(S_IFLNK);
        return failed(InputFile::State::Unreadable, errno);
    }
    if (::fstat(fd.get(), &status) != 0)
        return failed(InputFile::State::Unreadable, errno);
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    if (!blockingReads) {
        InputFile opened;
        opened.state = InputFile::State::Read;
        return opened;
    }
    // A regular file: reads go on as usual from here.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(InputFile::State::Unreadable, errno);
    InputFile opened;
    opened.state = InputFile::State::Read;
    return opened;
}

// read() that goes on after an interruption by a signal.
ssize_t readSome(int fd, unsigned char* into, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

InputFile readInputFile(const std::string& name, size_t maxBytes, LinkRule links)
{
    Descriptor fd(-1);
    struct stat status {};
    InputFile opened = openInput(name, fd, status, links);
    if (!opened.read())
        return opened;

    if (static_cast<uint64_t>(status.st_size) > maxBytes) {
        InputFile tooLarge = failed(InputFile::State::TooLarge);
        tooLarge.fileSize = static_cast<uint64_t>(status.st_size);
        return tooLarge;
    }
    // Reading one byte past the bound is how a file that grew too large shows.
    const size_t limit = maxBytes == std::numeric_limits<size_t>::max() ? maxBytes : maxBytes + 1;
    // The size is a hint: the file may grow or shrink while it is read, so
    // reading goes on to the end of the file, up to the limit.
    InputFile file;
    file.state = InputFile::State::Read;
    file.fileSize = static_cast<uint64_t>(status.st_size);
    const uint64_t hint = static_cast<uint64_t>(status.st_size) + 1;
    file.bytes.resize(static_cast<size_t>(std::min<uint64_t>(hint, limit)));
    size_t filled = 0;
    for (;;) {
        if (filled == file.bytes.size()) {
            if (filled == limit)
                return failed(InputFile::State::TooLarge);
            file.bytes.resize(std::min(filled + filled / 2 + 4096, limit));
        }
        const ssize_t got = readSome(fd.get(), file.bytes.data() + filled, file.bytes.size() - filled);
        if (got < 0)
            return failed(InputFile::State::Unreadable, errno);
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > maxBytes)
        return failed(InputFile::State::TooLarge);
    file.bytes.resize(filled);
    file.fileSize = filled;
    return file;
}

InputFile readInputFileStart(const std::string& name, size_t count, LinkRule links)
{
    Descriptor fd(-1);
    struct stat status {};
    InputFile file = openInput(name, fd, status, links, false);
    if (!file.read())
        return file;
    file.fileSize = static_cast<uint64_t>(status.st_size);
    file.bytes.resize(static_cast<size_t>(std::min<uint64_t>(count, file.fileSize)));
    size_t filled = 0;
    while (filled < file.bytes.size()) {
        const ssize_t got = readSome(fd.get(), file.bytes.data() + filled, file.bytes.size() - filled);
        if (got < 0)
            return failed(InputFile::State::Unreadable, errno);
        if (got == 0)
            break; // it shrank meanwhile
        filled += static_cast<size_t>(got);
    }
    file.bytes.resize(filled);
    return file;
}

InputFile readInputLines(const std::string& name, size_t maxLineBytes,
                         const std::function<bool(const std::string& line, bool complete)>& take)
{
    Descriptor fd(-1);
    struct stat status {};
    InputFile opened = openInput(name, fd, status, LinkRule::Follow);
    if (!opened.read())
        return opened;

    std::vector<unsigned char> chunk(64 * 1024);
    std::string line;
    for (;;) {
        const ssize_t got = readSome(fd.get(), chunk.data(), chunk.size());
        if (got < 0)
            return failed(InputFile::State::Unreadable, errno);
        if (got == 0)
            break;
        const unsigned char* at = chunk.data();
        const unsigned char* end = at + got;
        while (at != end) {
            const unsigned char* feed = std::find(at, end, '\n');
            if (line.size() + static_cast<size_t>(feed - at) > maxLineBytes)
                return failed(InputFile::State::TooLarge);
            line.append(at, feed);
            if (feed == end)
                break;
            if (!take(line, true))
                return opened;
            line.clear();
            at = feed + 1;
        }
    }
    if (!line.empty())
        take(line, false);
    return opened;
}
