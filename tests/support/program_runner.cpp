#include "program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <termios.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sched.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The words of RIG_TEST_LAUNCHER; none when it is unset or blank.
std::vector<std::string> launcherWords()
{
    std::vector<std::string> words;
    const char* launcher = std::getenv("RIG_TEST_LAUNCHER");
    std::istringstream in(launcher != nullptr ? launcher : "");
    // Quotes have no meaning here: `emu -L "/a b"` gives four words.
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}


// The stand-in's settings come from each test alone. MORVEX_SIM_CACHE is
// no setting: where the rendered still scenes are kept changes no pixel,
// and keeping them is what lets every program start skip rendering.
// In a child between fork and exec: root gives up every capability, those
// that let it pass file permissions included, for itself and for what it
// executes. A file's mode then binds it as it binds the file's owner, and
// the build tree stays reachable wherever it lies (also in a directory that
// only root may enter, where user nobody could not even start the program).
bool dropRootCapabilities()
{
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                       SECBIT_NO_SETUID_FIXUP_LOCKED,
                0, 0, 0) != 0)
        return false;
    // Beyond the last capability this kernel knows: EINVAL, the end.
    for (int capability = 0; capability < 64; ++capability) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            if (errno == EINVAL)
                break;
            return false;
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

bool isSimulationVariable(const char* entry)
{
    return std::strncmp(entry, "MORVEX_SIM_", 11) == 0 && std::strncmp(entry, "MORVEX_SIM_CACHE=", 17) != 0;
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        if (!isSimulationVariable(*entry) && extra.count(name) == 0)
            env.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra) {
        // A library that the test puts in front goes before the target's
        // own libraries, which a cross build's programs need behind it.
        const char* target = std::getenv("RIG_TARGET_LIBRARY_PATH");
        if (name == "LD_LIBRARY_PATH" && target != nullptr && *target != '\0')
            env.push_back(name + "=" + value + (value.empty() ? "" : ":") + target);
        else
            env.push_back(name + "=" + value);
    }
    // Programs under test see ideal sensors, so their pixels can be
    // compared with the scene, unless the test asks for others.
    if (extra.count("MORVEX_SIM_PHOTOMETRY") == 0)
        env.push_back("MORVEX_SIM_PHOTOMETRY=none");
    return env;
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until exec has used them. The null at the end is how exec finds the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In a child between fork and exec: sets one of the standard descriptors
// up as the launch asks (Given leaves it as the caller made it).
bool setUpStream(int descriptor, Launch::Stream stream)
{
    if (stream == Launch::Stream::Closed)
        return ::close(descriptor) == 0 || errno == EBADF;
    if (stream == Launch::Stream::DiskFull) {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0 || ::dup2(full, descriptor) < 0)
            return false;
        if (full != descriptor)
            ::close(full);
        return true;
    }
    if (stream == Launch::Stream::ReaderGone) {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], descriptor) < 0)
            return false;
        if (ends[1] != descriptor)
            ::close(ends[1]);
        if (ends[0] != descriptor)
            ::close(ends[0]); // the reader is gone before the program starts
    }
    return true;
}

// The signals as the program would get them from a shell: default actions,
// nothing blocked, whatever the test process did with them.
void defaultSignals()
{
    // exec resets handlers to the default action, but ignored signals stay ignored and the blocked
    // mask is kept, so both have to be cleared by hand.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP})
        ::signal(signal, SIG_DFL);
}

} // namespace

// Standard error without the line a launcher adds when the program dies by
// a signal: it belongs to the launcher, not to the program.
std::string withoutLauncherLines(const std::string& err)
{
    static const std::string kLauncherLine = "qemu: uncaught target signal";
    std::string kept;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // Searching from position 0 backwards can match only at the start of the line; a line with
        // these words further in is kept.
        if (line.rfind(kLauncherLine, 0) == 0)
            continue;
        kept += line;
        // getline reaches the end of the stream only on a last line without a newline. Text
        // without launcher lines thus comes back byte for byte: "a" stays "a" and "a\n" stays
        // "a\n".
        if (!in.eof())
            kept += '\n';
    }
    return kept;
}

bool ProgramEnd::aborted() const
{
    return signal == SIGABRT;
}

std::vector<std::string> ProgramEnd::errLines() const
{
    return linesOf(err);
}

std::string ProgramEnd::describe() const
{
    std::ostringstream text;
    if (signal != 0)
        text << "ended by signal " << signal;
    else
        text << "exited with " << exitCode;
    text << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err;
    return text.str();
}

RunningProgram::RunningProgram(const Launch& launch)
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> argStrings = launcherWords();
    const bool launched = !argStrings.empty();
    argStrings.push_back(launched || launch.argv0.empty() ? launch.program : launch.argv0);
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    const std::string executable = launched ? argStrings.front() : launch.program;
    std::vector<char*> argv = pointersTo(argStrings);
    std::vector<std::string> envStrings = childEnvironment(launch.env);
    std::vector<char*> envp = pointersTo(envStrings);
    const std::string outPath = (output_ / "stdout").string();
    const std::string errPath = (output_ / "stderr").string();
    const std::string cwd = launch.workingDirectory.string();
    const long fileSizeLimit = launch.fileSizeLimit;
    const long addressSpaceLimit = launch.addressSpaceLimit;
    const long stackLimit = launch.stackLimit;
    const bool dropPrivileges = launch.unprivileged && runningAsRoot();
    const Launch::Stream inStream = launch.standardInput;
    const Launch::Stream outStream = launch.standardOutput;
    const Launch::Stream errStream = launch.standardError;
    const bool throughTee = launch.throughTee;

    // A pseudo-terminal for standard error: the program gets its slave side
    // in raw mode, the test reads the master side without waiting.
    int terminalSlave = -1;
    if (errStream == Launch::Stream::Terminal) {
        if (::openpty(&terminal_, &terminalSlave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios mode{};
        ::tcgetattr(terminalSlave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminalSlave, TCSANOW, &mode);
        ::fcntl(terminal_, F_SETFL, ::fcntl(terminal_, F_GETFL) | O_NONBLOCK);
        ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    }

    // tee first, in a process group of its own that the program joins.
    int teePipe[2] = {-1, -1};
    if (throughTee) {
        if (::pipe(teePipe) != 0)
            throw std::runtime_error("pipe failed");
        tee_ = ::fork();
        if (tee_ < 0)
            throw std::runtime_error("fork failed");
        if (tee_ == 0) {
            ::setpgid(0, 0);
            const int out = ::open("/dev/null", O_WRONLY);
            if (out < 0 || ::dup2(teePipe[0], 0) < 0 || ::dup2(out, 1) < 0)
                ::_exit(126);
            ::close(teePipe[0]);
            ::close(teePipe[1]);
            defaultSignals();
            ::execlp("tee", "tee", errPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(tee_, tee_);
    }
    const pid_t group = tee_;

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (throughTee) {
            ::setpgid(0, group);
            if (::dup2(teePipe[1], 1) < 0 || ::dup2(teePipe[1], 2) < 0)
                ::_exit(126);
            ::close(teePipe[0]);
            ::close(teePipe[1]);
        } else {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            ::close(out);
            ::close(err);
        }
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // The test process may have blocked or ignored signals; the program starts clean.
        defaultSignals();
        if (fileSizeLimit > 0) {
            // A write past the limit then fails with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (stackLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(stackLimit), static_cast<rlim_t>(stackLimit)};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        if (addressSpaceLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(addressSpaceLimit), static_cast<rlim_t>(addressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (dropPrivileges && !dropRootCapabilities()) {
            // Where capabilities cannot be given up: user nobody.
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        }
        // Last, as nothing above may write to them any more.
        if (!setUpStream(0, inStream) || !setUpStream(1, outStream) || !setUpStream(2, errStream))
            ::_exit(126);
        if (terminalSlave >= 0 && (::dup2(terminalSlave, 2) < 0 || ::close(terminalSlave) != 0))
            ::_exit(126);
        ::execvpe(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (terminalSlave >= 0)
        ::close(terminalSlave); // the program's alone, so the master sees its end
    if (throughTee) {
        ::setpgid(pid_, group);
        ::close(teePipe[0]);
        ::close(teePipe[1]);
    }
}

RunningProgram::~RunningProgram()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (tee_ > 0) {
        ::kill(tee_, SIGKILL);
        ::waitpid(tee_, nullptr, 0);
    }
    if (terminal_ >= 0)
        ::close(terminal_);
}

std::string RunningProgram::err() const
{
    if (terminal_ < 0)
        return withoutLauncherLines(readFile(output_ / "stderr"));
    // All there is now; once the program has gone, the rest and then EIO.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        terminalText_.append(buffer, static_cast<size_t>(got));
    }
    return withoutLauncherLines(terminalText_);
}

bool RunningProgram::poll()
{
    if (reaped_)
        return true;
    struct rusage usage {};
    const pid_t done = ::wait4(pid_, &status_, WNOHANG, &usage);
    if (done == pid_) {
        reaped_ = true;
        peakResidentKb_ = usage.ru_maxrss;
    }
    return reaped_;
}

bool RunningProgram::waitForErr(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(timeout);
    for (;;) {
        const bool ended = poll();
        if (err().find(text) != std::string::npos)
            return true;
        if (ended || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void RunningProgram::sendSignal(int signal)
{
    if (!reaped_)
        ::kill(pid_, signal);
}

// A negative number makes kill address a whole group: with tee_ at 4711, kill(-4711) reaches tee
// and the program.
void RunningProgram::signalGroup(int signal)
{
    if (!reaped_)
        ::kill(tee_ > 0 ? -tee_ : pid_, signal); // alone, the program has no group of its own
}

ProgramEnd RunningProgram::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(timeout);
    while (!poll()) {
        if (terminal_ >= 0)
            err(); // a terminal's buffer is small: read it as the program writes
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (tee_ > 0) {
        // tee ends at the end of its input, now that the program has gone.
        ::waitpid(tee_, nullptr, 0);
        tee_ = -1;
    }
    ProgramEnd end;
    end.out = readFile(output_ / "stdout");
    end.err = err();
    end.peakResidentKb = peakResidentKb_;
    if (WIFEXITED(status_))
        end.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        end.signal = WTERMSIG(status_);
    return end;
}

ProgramEnd runProgram(const Launch& launch)
{
    RunningProgram program(launch);
    return program.wait(launch.timeout);
}

ProgramEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDirectory, Launch options)
{
    // These three replace whatever `options` held for them.
    options.program = program;
    options.args = args;
    options.workingDirectory = workingDirectory;
    return runProgram(options);
}

bool addressSpaceLimitsApply()
{
#ifdef RIG_TOOLS_SANITIZED
    return false;
#else
    return launcherWords().empty();
#endif
}

std::string needsRealKernel()
{
    const char* emulated = std::getenv("RIG_TEST_EMULATED");
    if (emulated == nullptr || *emulated == '\0')
        return {};
    return "the programs run under an emulator here, and this test needs a real kernel's threads and signals "
           "(a thread started by another thread takes its creator's thread-local storage under qemu-user)";
}

void limitOwnAddressSpace(size_t roomBytes)
{
    long pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
    }
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + roomBytes, used + roomBytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

bool noProcessorIdle()
{
    double load[1] = {0};
    if (::getloadavg(load, 1) != 1)
        return false;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    return load[0] >= static_cast<double>(CPU_COUNT(&allowed));
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// "a\n\nb\n" gives "a", "" and "b": empty lines count, the final newline adds none, and empty text
// gives no lines.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout)
{
    const char* text = std::getenv("RIG_TEST_TIME_FACTOR");
    const double factor = text != nullptr ? std::strtod(text, nullptr) : 1.0;
    if (!(factor > 0))
        return timeout;
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(timeout.count()) * factor));
}
