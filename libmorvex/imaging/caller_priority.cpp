#include "imaging/caller_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace morvex {

bool callerRunsBelowProcessPriority()
{
    // On Linux the nice value is each thread's own: PRIO_PROCESS with a
    // thread id reads that thread's, with the process id its first thread's.
    // -1 is a valid nice value, so failure is told by errno alone.
    errno = 0;
    const int caller = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    if (errno != 0)
        return false;
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0)
        return false;
    return caller > process;
}

} // namespace morvex
