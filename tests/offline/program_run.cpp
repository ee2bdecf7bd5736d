/*
 * Starts a program as a child process with fork and execvp, waits for it to end and returns its
 * exit status or signal together with what it wrote. The child's two output streams go to files in
 * a new directory under /tmp, which are read back after the child has been reaped and then
 * deleted. The result's helpers turn this into lines and text for assertions and failure messages.
 * The rest gives tests scratch directories that clean up after themselves, and plain reading and
 * writing of files.
 */
#include "program_run.h"

#include "test_launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

bool ProgramResult::aborted() const
{
    // A program that returns 134, the status a shell shows for SIGABRT, has exited and does not
    // count as aborted.
    return !exited && signal == SIGABRT;
}

std::vector<std::string> ProgramResult::errLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    // A final newline adds no empty line: "a\n\n" gives "a" and "", and an empty text gives no
    // lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ProgramResult::describe() const
{
    std::ostringstream text;
    if (exited)
        text << "exit status " << exitStatus;
    else
        text << "signal " << signal;
    text << "\n--- stderr ---\n" << err << "--- stdout ---\n" << out;
    return text.str();
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& workDir,
                         const RunOptions& options)
{
    // Output goes to files beside the test's directory rather than pipes, so
    // a chatty program can never block on a full pipe.
    char capture[] = "/tmp/offline-capture-XXXXXX";
    if (mkdtemp(capture) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    const fs::path outFile = fs::path(capture) / "out";
    const fs::path errFile = fs::path(capture) / "err";

    std::vector<std::string> argvStrings = launchCommand(program, args, options.argv0);
    // Without a launcher the program's own path is executed, so options.argv0 can differ from it.
    const std::string executable = testLauncher().empty() ? program : argvStrings.front();
    std::vector<char*> argv;
    // The pointers lead into argvStrings, which must stay unchanged until execvp.
    for (std::string& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        for (const auto& [name, value] : options.env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        // Opened before privileges are dropped: mkdtemp makes the directory for its owner alone,
        // so user nobody could not create files in it.
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            // The user goes last, since after setuid the process may no longer change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
        }
        execvp(executable.c_str(), argv.data());
        // Reached only when execvp fails; the caller sees an ordinary exit with status 127.
        _exit(127);
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    ProgramResult result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = readTextFile(outFile);
    result.err = withoutLauncherLines(readTextFile(errFile));
    fs::remove_all(capture);
    return result;
}

bool runningAsRoot()
{
    return geteuid() == 0;
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "offline-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have made the directory read-only; give it back first.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string readTextFile(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeTextFile(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}
