#include "base/stop_request.h"

#include <pthread.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal)
{
    stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked call returns and the flag is seen. Writes to
    // regular files are not interrupted, and the layer retries EINTR.
    action.sa_flags = 0;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

bool stopRequested()
{
    return stopSignal != 0;
}

void endByStopSignal()
{
    const int signal = stopSignal;
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

StopSignalsBlockedForNewThreads::StopSignalsBlockedForNewThreads()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : kStopSignals)
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous_);
}

StopSignalsBlockedForNewThreads::~StopSignalsBlockedForNewThreads()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
