// A request from outside (SIGINT, SIGTERM or SIGHUP, the terminal closed)
// to end the program at its next safe point: after the frame set being
// written, or before an output file is given its final name.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>


// Installs the handlers of SIGINT, SIGTERM and SIGHUP. The handlers only set
// a flag. They do not restart an interrupted call, so a call blocked in the
// system returns (EINTR) and the program can look at the flag.
void installStopHandlers();

// True once one of those signals has arrived.
bool stopRequested();

// Ends the process by the signal that requested the stop, with its default
// action, as it would have ended without a handler; for a program that has
// removed what it had not finished. Returns only when no signal arrived.
void endByStopSignal();

// Held while a program starts a thread of its own: the thread starts with
// the stop signals blocked, so they always reach the program's thread, whose
// loop looks at the flag and whose blocked calls they interrupt. The calling
// thread's signal mask is restored when this ends.
class StopSignalsBlockedForNewThreads {
public:
    StopSignalsBlockedForNewThreads();
    ~StopSignalsBlockedForNewThreads();
    StopSignalsBlockedForNewThreads(const StopSignalsBlockedForNewThreads&) = delete;
    StopSignalsBlockedForNewThreads& operator=(const StopSignalsBlockedForNewThreads&) = delete;

private:
    sigset_t previous_;
};

// A thread of the program's own, started with the stop signals blocked.
template <typename... Arguments>
std::thread threadWithoutStopSignals(Arguments&&... arguments)
{
    const StopSignalsBlockedForNewThreads blocked;
    return std::thread(std::forward<Arguments>(arguments)...);
}
