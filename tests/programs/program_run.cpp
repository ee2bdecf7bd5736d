/*
 * Starts a program with fork and exec, its output redirected into two files of a private temporary
 * directory, and follows it by polling. Because the output goes to files rather than pipes, the
 * child cannot block on a full pipe and the test can read standard error while the child runs.
 * Once waitpid has collected the child, reaped_ is set and the pid is no longer signalled or
 * waited for, since the system may give it to another process. The files last as long as the
 * RunningProgram, so wait() copies their text into the ProgramEnd.
 */
#include "program_run.h"

#include "test_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path makeOutputDirectory()
{
    // mkdtemp replaces the six X in place, so after the call the string holds the name of the
    // directory that was created.
    std::string pattern = (std::filesystem::temp_directory_path() / "rig-tools-output-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a directory for program output");
    return pattern;
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra)
{
    // The prefix is 11 characters long. Dropping the caller's variables that begin with it leaves
    // only the settings a test passes itself, while the rest, such as PATH, is inherited.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "MORVEX_SIM_", 11) != 0)
            env.emplace_back(*entry);
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

} // namespace

bool ProgramEnd::aborted() const
{
    return signal == SIGABRT;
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

RunningProgram::RunningProgram(const Launch& launch) : outputDirectory_(makeOutputDirectory())
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> argStrings = launchCommand(launch.program, launch.args);
    // argv and envp point into argStrings and envStrings, so those vectors must stay alive and
    // unchanged until the exec. Both pointer arrays need the closing null.
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = childEnvironment(launch.env);
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string outPath = (outputDirectory_ / "stdout").string();
    const std::string errPath = (outputDirectory_ / "stderr").string();
    const std::string cwd = launch.workingDirectory.string();
    const long fileSizeLimit = launch.fileSizeLimit;

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves with _exit, so it neither runs the test process's exit handlers nor
        // flushes its copied stdio buffers a second time. Status 127 therefore covers a failed
        // setup as well as a failed exec.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        // The test process may have blocked or ignored signals; the program starts clean.
        sigset_t none;
        // A blocked mask and ignored signals survive exec; without this reset a SIGINT or SIGTERM
        // sent by a test might never reach the program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        if (fileSizeLimit > 0) {
            // A write past the limit then fails with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit holds for each file the child writes, its redirected standard output and
            // error included.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram()
{
    // A child that was already collected must not be killed here. The waitpid after the kill keeps
    // a zombie from staying behind.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(outputDirectory_, ignored);
}

std::string RunningProgram::err() const
{
    return withoutLauncherLines(readWhole(outputDirectory_ / "stderr"));
}

bool RunningProgram::poll()
{
    if (reaped_)
        return true;
    // With WNOHANG the call returns 0 while the child still runs, and the pid once it has ended;
    // only then does status_ hold its end.
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_)
        reaped_ = true;
    return reaped_;
}

bool RunningProgram::waitForErr(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeLimit(timeout);
    for (;;) {
        // The end is checked before the text is read. If the child has ended, the read that
        // follows sees everything it wrote, so a last message just before the exit is not missed.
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

ProgramEnd RunningProgram::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeLimit(timeout);
    while (!poll()) {
        // A child killed here is normally reported with signal SIGKILL and exitCode -1, so
        // exited() is false for every code and a hang cannot pass as a regular exit.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ProgramEnd end;
    end.out = readWhole(outputDirectory_ / "stdout");
    end.err = err();
    if (WIFEXITED(status_))
        end.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        end.signal = WTERMSIG(status_);
    return end;
}

ProgramEnd runProgram(const Launch& launch)
{
    RunningProgram program(launch);
    return program.wait();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    // A final line end adds no empty line: "a\nb\n" gives a and b, and an empty text gives no
    // lines at all.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
