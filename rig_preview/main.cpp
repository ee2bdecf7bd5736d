// rig_preview: the live view of a running capture, in a process of its own.
// rig_capture --preview starts it with the address to listen at and the
// descriptors of preview_launch.h; it is not a program to run by hand.
//
// It listens first and reports the port (or why it cannot), then waits for
// the capture to lay out the shared channel, initialises the device library
// itself, sets up its modules from the rig's values and develops and serves
// the newest frame set the capture hands over. It runs at the lowest
// priority the system has (SCHED_IDLE), set before any thread starts, so
// that every thread of its own, of the library's and of OpenCV's takes only
// a processor the capture leaves idle; its memory is bounded
// (RIG_PREVIEW_MB); it works outside the recording's directory and can
// extend no file. It ends when the capture closes the control pipe, on
// SIGTERM, or when the capture's process ends.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "kyvra.h"
#include "base/messages.h"
#include "files/opencv_setup.h"
#include "preview/preview_channel.h"
#include "preview/preview_launch.h"
#include "preview/preview_server.h"
#include "preview_worker.h"
#include "base/program_guard.h"
#include "development/rig_values.h"
#include "device/sdk_error.h"
#include "files/shared_memory.h"
#include "base/stop_request.h"

namespace {

// Exit status when it is not started by a capture.
constexpr int kNotStartedByACapture = 2;

// The stack of each thread started from here on: the server's threads, one
// a connection, and the development's; small, so that the memory bound is
// spent on pictures.
constexpr size_t kThreadStackBytes = 2u << 20;

// Before any thread starts, so that every thread inherits it.
void takeTheLowestPriority()
{
    sched_param parameters{};
    parameters.sched_priority = 0;
    sched_setscheduler(0, SCHED_IDLE, &parameters);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, kThreadStackBytes);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    // Few malloc arenas: each reserves address space the bound counts.
    mallopt(M_ARENA_MAX, 2);
}

// Drops what the preview does not need: every descriptor it was not given,
// the recording's directory, the growth of any file, new privileges.
void dropWhatIsNotNeeded()
{
    if (syscall(SYS_close_range, kPreviewFirstUnusedFd, ~0U, 0) != 0)
        for (int fd = kPreviewFirstUnusedFd; fd < 1024; ++fd)
            ::close(fd);
    if (chdir("/") != 0) {
        // Started elsewhere already (the capture starts it in /).
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Ends with the capture's process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit noFileGrowth{0, 0};
    setrlimit(RLIMIT_FSIZE, &noFileGrowth);
}

bool descriptorsGiven()
{
    for (int fd = kPreviewControlFd; fd < kPreviewFirstUnusedFd; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            return false;
    return true;
}

void report(const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(kPreviewReportFd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    ::close(kPreviewReportFd);
}

// Waits for the begin byte: false when the capture ended first.
bool waitForBegin()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(kPreviewControlFd, &byte, 1);
        if (got == 1 && byte == kPreviewBegin)
            return true;
        if (got < 0 && errno == EINTR && !stopRequested())
            continue;
        return false;
    }
}

// Until the capture closes the control pipe or SIGTERM comes.
void waitForTheEnd()
{
    while (!stopRequested()) {
        pollfd control{kPreviewControlFd, POLLIN, 0};
        const int ready = poll(&control, 1, 200);
        if (ready > 0) {
            char byte = 0;
            if (::read(kPreviewControlFd, &byte, 1) <= 0)
                return;
        }
    }
}

// The address space the process may take from here on: its own size now
// does not count, so that the bound is what the preview's work may add.
void boundTheMemory(uint64_t megabytes)
{
#if defined(RIG_TOOLS_SANITIZED)
    // The sanitizers' shadow memory takes more address space than any
    // bound: none is set in their builds.
    (void)megabytes;
#else
    const rlimit bound{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
    if (setrlimit(RLIMIT_AS, &bound) == 0)
        setPreviewMemoryBound(megabytes);
#endif
}

} // namespace

static int preview(int argc, char** argv)
{
    takeTheLowestPriority();
    dropWhatIsNotNeeded();
    if (argc != 2 || !descriptorsGiven()) {
        printMessage("rig_preview is started by rig_capture --preview, not by hand");
        return kNotStartedByACapture;
    }
    installStopHandlers();
    // The terminal's Ctrl-C and hang-up are the capture's to act on: it
    // ends this process once it has stopped.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    prepareOpenCv();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    std::string error;
    const std::optional<PreviewAddress> address = parsePreviewAddress(std::string(argv[1]), error);
    const std::optional<uint64_t> memoryMb = previewMemoryMb(std::getenv("RIG_PREVIEW_MB"), error);
    if (!address || !memoryMb) {
        report(previewFailureReport(error));
        return 1;
    }
    PreviewExchange exchange;
    std::unique_ptr<PreviewServer> server = PreviewServer::start(exchange, *address, error);
    if (!server) {
        report(previewFailureReport(error));
        return 1;
    }
    report(previewListeningReport(server->address().port));
    if (!waitForBegin())
        return 0;

    const SharedMemoryFile wordFile = SharedMemoryFile::adopt(kPreviewWordFd);
    const SharedMemoryFile dataFile = SharedMemoryFile::adopt(kPreviewDataFd);
    const SharedMapping word(wordFile, kPreviewControlBytes, true);
    const SharedMapping data(dataFile, dataFile.size(), false);
    PreviewIntake intake(word.data(), data.data(), data.size());
    server->setSensorCount(intake.sensorCount());
    exchange.setFiguresSource([&intake] {
        bool paused = false;
        return intake.figures(paused);
    });

    boundTheMemory(*memoryMb);
    std::optional<std::string> refusal;
    const int initialised = kyvraInitialize();
    // One thread for OpenCV's loops here, the library's module work inside
    // them included: at SCHED_IDLE the preview takes only idle processors,
    // but each one it takes shares the memory bandwidth and the caches with
    // the capture's reader and writers, and one is enough for its pictures.
    cv::setNumThreads(1);
    if (initialised != KYVRA_SUCCESS)
        refusal = previewProblemLine("the library cannot be initialised: " + sdkErrorText(initialised),
                                     initialised == KYVRA_OUT_OF_MEMORY);
    {
        PreviewWorker worker(exchange, intake, readRigValues(intake.rigText()), refusal);
        waitForTheEnd();
        // The viewers' streams end first, then the development.
        server.reset();
    }
    exchange.setFiguresSource({});
    if (initialised == KYVRA_SUCCESS)
        kyvraShutdown();
    return 0;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, preview, "previewing");
}
