/*
 * Launches the preview program with four inherited descriptors, waits for the port it reports, and
 * keeps it running for as long as the capture lives. The start has two steps: launch() spawns the
 * process and reads its report, then begin() sizes and maps the shared memory, sends one byte down
 * the control pipe and starts the watcher thread. The watcher waits for the process to end, reaps
 * it and calls launch() again, so launch() can run on either thread. pid_, exited_, control_ and
 * stopping_ pass between the watcher and the destructor under mutex_; closing control_ is how the
 * process is told to end.
 */
#include "preview_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/messages.h"
#include "preview/preview_launch.h"
#include "base/stop_request.h"

extern char** environ;

namespace {

// How long a process may take from its start to its report.
constexpr int kReportWaitMs = 120000;
// How long it may take to end once told to.
constexpr auto kEndWait = std::chrono::seconds(1);

// The descriptor `fd` under a number above those the process is given, closed
// on exec: its duplicate there is what the process gets.
int aboveTheGivenOnes(int fd)
{
    // F_DUPFD_CLOEXEC takes the lowest free number at or above the one given, so four calls give
    // four different descriptors.
    return fcntl(fd, F_DUPFD_CLOEXEC, kPreviewFirstUnusedFd + 16);
}

// Setting fd to -1 makes a second call harmless, which matters for control_: both the watcher and
// the destructor may close it.
void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The report's line, up to its line end, or what came before its end.
std::string readReport(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportWaitMs);
    // The size is tested before each read of up to 256 bytes, so a report without a line end stops
    // at 4351 bytes at most (4095 + 256).
    while (line.size() < 4096 && (line.empty() || line.back() != '\n')) {
        // Worked out anew each round, so interrupted calls and partial reads do not extend the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        const int got = poll(&ready, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        char buffer[256];
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe: the process has ended or closed its end, and what came so
        // far is returned.
        if (read <= 0)
            break;
        line.append(buffer, static_cast<size_t>(read));
    }
    return line;
}

// Takes the raw status from waitpid: signal 9 gives "killed by signal 9, Killed", an exit with
// code 2 gives "exit status 2". sigdescr_np returns null for a number it does not know, and the
// name is then left out.
std::string howItEnded(int status)
{
    if (WIFSIGNALED(status)) {
        const char* name = sigdescr_np(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(", ") + name : "");
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

std::string previewProgramPath()
{
    std::vector<char> path(4096);
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string directory = ".";
    if (length > 0) {
        const std::string self(path.data(), static_cast<size_t>(length));
        const size_t slash = self.rfind('/');
        directory = slash == std::string::npos ? "." : self.substr(0, slash);
    }
    const std::string installed = directory + "/" RIG_PREVIEW_FROM_PROGRAMS;
    if (access(installed.c_str(), X_OK) == 0)
        return installed;
    return directory + "/rig_preview";
}

// Both memory files are made here, before any process exists, and kept across restarts: each
// process launched gets descriptors of the same two files.
PreviewProcess::PreviewProcess(const PreviewAddress& address)
    : address_(address), wordFile_("rig_capture preview control"), dataFile_("rig_capture preview frame sets")
{
}

std::unique_ptr<PreviewProcess> PreviewProcess::start(const PreviewAddress& address, std::string& error)
{
    std::unique_ptr<PreviewProcess> process(new PreviewProcess(address));
    if (!process->launch(error))
        return nullptr;
    // On the failure path above, pid_ is still -1, so the destructor has no process to wait for.
    return process;
}

bool PreviewProcess::launch(std::string& error)
{
    int control[2] = {-1, -1};
    int reportPipe[2] = {-1, -1};
    if (pipe2(control, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe for the preview");
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        closeIfOpen(control[0]);
        closeIfOpen(control[1]);
        throw std::system_error(errno, std::generic_category(), "pipe for the preview");
    }
    // What the process is given, each first above the numbers it gets them
    // under, so that no duplication lands on a descriptor it still needs.
    int given[4] = {aboveTheGivenOnes(control[0]), aboveTheGivenOnes(reportPipe[1]),
                    aboveTheGivenOnes(wordFile_.descriptor()), aboveTheGivenOnes(dataFile_.descriptor())};
    closeIfOpen(control[0]);
    closeIfOpen(reportPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Control, report, word file and data file land on kPreviewControlFd + 0 to + 3, in the order
    // of given. dup2 leaves close-on-exec off on the new number, so these four survive the exec
    // while their sources close.
    for (int k = 0; k < 4; ++k)
        posix_spawn_file_actions_adddup2(&actions, given[k], kPreviewControlFd + k);
    // It works outside the recording's directory from its first step.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A spawned process inherits the calling thread's signal mask and any ignored signals. Setting
    // both here gives it the same start from the capture's thread and from the watcher.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own: the terminal's Ctrl-C is the capture's.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only with its flag here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string program = previewProgramPath();
    const std::string where = previewAddressArgument(address_.address, address_.ipv6, address_.port);
    std::vector<char*> arguments{const_cast<char*>("rig_preview"), const_cast<char*>(where.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The copy of the report's write end must be closed before the read: while it is open here, a
    // process that dies early gives no end of file, and readReport would wait its full 120 s.
    for (int& fd : given)
        closeIfOpen(fd);
    // posix_spawn returns the error number itself, so strerror gets that and not errno.
    if (spawned != 0) {
        closeIfOpen(control[1]);
        closeIfOpen(reportPipe[0]);
        error = "Cannot start the preview (" + program + "): " + std::strerror(spawned);
        return false;
    }
    const std::string report = readReport(reportPipe[0]);
    closeIfOpen(reportPipe[0]);
    const std::optional<uint16_t> port = portOfPreviewReport(report, error);
    if (!port || (address_.port != 0 && *port != address_.port)) {
        if (port)
            error = "The preview listens at another port (" + std::to_string(*port) + ")";
        else if (report.empty())
            error = "The preview's process ended before it listened";
        closeIfOpen(control[1]);
        // Reaped here because pid_ is not set yet: neither the watcher nor the destructor knows of
        // this process.
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    // Kept for restarts: if port 0 was asked for and 40123 reported, the next launch asks for
    // 40123 and refuses any other, so the viewers' address stays valid.
    address_.port = *port;
    const std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    exited_ = false;
    control_ = control[1];
    return true;
}

PreviewFeed& PreviewProcess::begin(const std::string& deviceInfoText, const PreviewChannelShape& shape)
{
    // The text's length is part of the layout, so it is set before previewDataBytes is asked for
    // the size.
    PreviewChannelShape laidOut = shape;
    laidOut.rigTextBytes = deviceInfoText.size();
    wordFile_.setSize(kPreviewControlBytes);
    dataFile_.setSize(previewDataBytes(laidOut));
    word_.emplace(wordFile_, kPreviewControlBytes, true);
    data_.emplace(dataFile_, previewDataBytes(laidOut), true);
    feed_.emplace(word_->data(), data_->data(), laidOut, deviceInfoText);
    // Only this process writes the data: the preview maps it to read only.
    dataFile_.sealFurtherWriters();
    tellToBegin();
    // Started last, since watch() uses feed_ and pid_. Call begin() once: assigning to a watcher_
    // that is still joinable terminates the program.
    watcher_ = threadWithoutStopSignals([this] { watch(); });
    return *feed_;
}

void PreviewProcess::tellToBegin()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (control_ < 0)
        return;
    // One byte into an empty pipe: never waits. A process that has ended
    // meanwhile makes it fail (EPIPE), and is met by the watcher.
    while (::write(control_, &kPreviewBegin, 1) < 0 && errno == EINTR) {
    }
}

void PreviewProcess::watch()
{
    // Counts launches over the whole recording, failed ones included, and is not reset by a
    // success: with a limit of 3, two failed launches and one good one use it up.
    int restarts = 0;
    for (;;) {
        pid_t pid = -1;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pid = pid_;
        }
        // Waits for its end without reaping it, so that the process cannot
        // be killed under a reused number meanwhile.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        int status = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns at once, as the process has already ended. Reaping and setting exited_ under
            // one lock means that whoever holds the lock and sees exited_ false can still signal
            // pid_.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
            closeIfOpen(control_);
            ended_.notify_all();
            if (stopping_)
                return;
        }
        feed_->previewGone();
        const std::string ended = "The preview's process ended (" + howItEnded(status) + ")";
        bool started = false;
        while (!started && restarts < kMostPreviewRestarts) {
            ++restarts;
            printMessage(ended + "; starting it again (" + std::to_string(restarts) + " of " +
                         std::to_string(kMostPreviewRestarts) + "); the recording goes on");
            std::string error;
            started = launch(error);
            if (!started)
                printMessage("The preview cannot start again: " + error);
        }
        if (!started) {
            if (restarts >= kMostPreviewRestarts)
                printMessage(ended + " for the last time: the recording goes on without the preview");
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The destructor may have run during launch() and closed the old control_ before this
            // new one was stored. Closing it here tells the new process to end, and going round
            // again reaps it before the thread returns.
            if (stopping_) {
                closeIfOpen(control_);
                continue;
            }
        }
        tellToBegin();
    }
}

PreviewProcess::~PreviewProcess()
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    closeIfOpen(control_);
    if (pid_ > 0 && !exited_) {
        if (!watcher_.joinable()) {
            // Not begun: nothing watches it but this.
            lock.unlock();
            const auto deadline = std::chrono::steady_clock::now() + kEndWait;
            int status = 0;
            // Zero means still running, so this looks every 10 ms for up to a second; once the
            // process has ended, the same call reaps it.
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return;
        }
        // The wait releases mutex_, which the watcher needs to reap the process and set exited_.
        if (!ended_.wait_for(lock, kEndWait, [this] { return exited_; }))
            kill(pid_, SIGKILL); // not reaped yet: its number is still its own
    }
    // Released before the join: the watcher takes mutex_ on its way out, and would otherwise never
    // finish.
    lock.unlock();
    if (watcher_.joinable())
        watcher_.join();
}
