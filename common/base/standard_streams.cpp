#include "base/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

bool closedAtStart[3] = {false, false, false};

bool isOpen(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF;
}

// Moves `opened` to `descriptor` unless it is there already.
bool placeAt(int opened, int descriptor)
{
    if (opened == descriptor)
        return true;
    const bool placed = ::dup2(opened, descriptor) == descriptor;
    ::close(opened);
    return placed;
}

// /dev/null, and only the null device: a character device, whatever the
// name leads to. Inherited by nothing but the program's own standard stream.
bool openNullDevice(int descriptor)
{
    const int flags = (descriptor == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_NOFOLLOW;
    int opened;
    do
        opened = ::open("/dev/null", flags);
    while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return false;
    struct stat status {};
    if (::fstat(opened, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(opened);
        return false;
    }
    return placeAt(opened, descriptor);
}

// Without a usable /dev/null (a bare chroot): a pipe whose other end is
// closed at once. Reading it gives the end of input; writing it fails with
// EPIPE, which is harmless with SIGPIPE ignored.
bool openDeadPipe(int descriptor)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    // The lowest free descriptors are taken: the closed standard one is
    // among them, and the end that is kept must land there.
    const int kept = descriptor == 0 ? ends[0] : ends[1];
    const int dropped = descriptor == 0 ? ends[1] : ends[0];
    if (dropped == descriptor) {
        // The wrong end took the place: move it away first.
        const int moved = ::fcntl(dropped, F_DUPFD, 3);
        ::close(dropped);
        if (moved < 0) {
            ::close(kept);
            return false;
        }
        ::close(moved);
    } else {
        ::close(dropped);
    }
    return placeAt(kept, descriptor);
}

} // namespace

bool prepareStandardStreams()
{
    // Before any descriptor is filled: a write to a reader that has gone
    // fails from now on instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    bool ready = true;
    // In order: a descriptor opened here takes the lowest free number, which
    // is the one being filled once those below it are open.
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (isOpen(descriptor))
            continue;
        closedAtStart[descriptor] = true;
        if (!openNullDevice(descriptor) && !openDeadPipe(descriptor))
            ready = false;
    }
    return ready;
}

bool standardStreamWasClosed(int descriptor)
{
    return descriptor >= 0 && descriptor < 3 && closedAtStart[descriptor];
}
