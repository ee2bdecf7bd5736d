// Runs a built program as a child process in a working directory of the
// caller's choice and captures its standard output, standard error and how
// it ended.
//
// Two variables of the test's environment adapt every run to a slower or
// foreign machine:
// - RIG_TEST_LAUNCHER: a command line (words split at whitespace) that every
//   program is started through, as launcher + program + arguments, such as
//   an emulator for programs built for another processor. Lines starting
//   "qemu: uncaught target signal", which such a launcher adds when the
//   program aborts, are dropped from the captured standard error.
// - RIG_TEST_TIME_FACTOR: a positive number that multiplies every timeout
//   of the runner.
// - RIG_TARGET_LIBRARY_PATH: the library folders that the programs of a
//   cross build load from (the i386 sysroot's). An LD_LIBRARY_PATH that a
//   test gives a program is followed by them, so that the library the test
//   puts in front is the only one it changes.
// - RIG_TEST_EMULATED: set when the programs run under an emulator rather
//   than on the kernel; the tests that need a real kernel's threads skip
//   (skipUnlessRealKernel).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

struct Launch {
    // How one of the program's standard streams is set up.
    enum class Stream {
        Given,      // standard input: the test's; output and error: captured
        Closed,     // closed when the program starts, as `prog >&-` does
        ReaderGone, // output and error only: a pipe whose reader has gone
        DiskFull,   // output and error only: /dev/full, where every write fails with ENOSPC
        Terminal,   // error only: a pseudo-terminal in raw mode (no line end
                    // translated), so that isatty(2) holds; what the program
                    // writes to it is what err() gives
    };

    std::string program; // path of the executable
    std::vector<std::string> args;
    std::filesystem::path workingDirectory;
    // The stand-in's MORVEX_SIM_* variables of the caller are removed first;
    // these are then set (an empty value sets the variable empty).
    // MORVEX_SIM_PHOTOMETRY is "none" (ideal sensors) unless given here.
    std::map<std::string, std::string> env;
    // Largest file the program may write, in bytes (0: no limit). Writes
    // beyond it fail as on a full disk.
    long fileSizeLimit = 0;
    // Largest address space of the program in bytes (0: no limit), so that
    // it runs out of memory there.
    long addressSpaceLimit = 0;
    // Stack size limit in bytes (0: as inherited); threads started without a
    // size of their own get stacks of this size.
    long stackLimit = 0;
    // When the tests run as root, run without root's capabilities (else as
    // user nobody), so that file permissions bind the program as they would
    // bind a user.
    bool unprivileged = false;
    // argv[0] as the program sees it; the program's path when empty. A
    // launcher gives the program an argv[0] of its own choosing.
    std::string argv0;
    Stream standardInput = Stream::Given;
    Stream standardOutput = Stream::Given;
    Stream standardError = Stream::Given;
    // `prog 2>&1 | tee log` in a terminal: standard output and standard
    // error both go into one pipe to `tee`, which copies them to the
    // captured standard error (err()). The two run in a process group of
    // their own, which signalGroup() signals as Ctrl-C in a terminal does;
    // tee then ends first, and the program's later lines meet a pipe
    // without reader. Standard output captures nothing then.
    bool throughTee = false;
    // How long runProgram waits before it kills the program.
    std::chrono::milliseconds timeout = std::chrono::minutes(5);
};

struct ProgramEnd {
    std::string out;
    std::string err;
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it (SIGABRT for an abort)
    // The most memory the program (through a launcher: the launcher) held
    // at once, its largest resident set in kilobytes.
    long peakResidentKb = 0;

    bool exited(int code) const { return signal == 0 && exitCode == code; }
    bool aborted() const;
    // The lines of standard error, without their line ends.
    std::vector<std::string> errLines() const;
    std::string describe() const; // for failure messages
};

class RunningProgram {
public:
    explicit RunningProgram(const Launch& launch);
    ~RunningProgram(); // kills a child still running
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Standard error so far.
    std::string err() const;
    // Waits until standard error contains `text` or the program ended;
    // false when the timeout passed or it ended without it.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void sendSignal(int signal);
    // The signal to the program's process group (with throughTee: the
    // program and tee), as a terminal sends Ctrl-C.
    void signalGroup(int signal);
    // Waits for the end; a child still running after `timeout` is killed.
    ProgramEnd wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    TempDir output_; // the program's standard output and standard error
    int terminal_ = -1;                // the pseudo-terminal's master side, with Stream::Terminal
    mutable std::string terminalText_; // read from it so far
    pid_t pid_ = -1;
    pid_t tee_ = -1; // with throughTee
    bool reaped_ = false;
    int status_ = 0;
    long peakResidentKb_ = 0;
    bool poll();
};

// A timeout stretched by RIG_TEST_TIME_FACTOR for slow machines.
std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout);

// Runs the program to its end.
ProgramEnd runProgram(const Launch& launch);
// The same for a program with args in workingDirectory; the rest of the
// launch comes from `options`.
ProgramEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDirectory, Launch options = {});

// Standard error without the line a launcher (qemu) adds when the program
// dies by a signal, "qemu: uncaught target signal ...": it belongs to the
// launcher, not to the program.
std::string withoutLauncherLines(const std::string& err);

// Whether Launch::addressSpaceLimit binds the program as it would alone:
// not in a sanitizer build (its shadow memory needs terabytes of address
// space) and not through a launcher (an emulator's own address space would
// be limited).
bool addressSpaceLimitsApply();

// Why a test that needs a real kernel's handling of threads and signals
// cannot run here (the programs run under a user-mode emulator, which keeps
// one thread-local storage table for the whole process); empty when it can.
std::string needsRealKernel();
// At the start of such a test: a skip with that reason where it cannot run.
#define SKIP_UNLESS_REAL_KERNEL()                                                                               \
    if (const std::string realKernelMissing = needsRealKernel(); !realKernelMissing.empty())                    \
    GTEST_SKIP() << realKernelMissing
// Limits this process's own address space to what it has mapped now and
// `roomBytes` more: for the child of a death test that must run out.
void limitOwnAddressSpace(size_t roomBytes);

// True when the machine leaves no processor idle: the load average of the
// last minute is at least the processors this process may use. A preview at
// the lowest priority (SCHED_IDLE) may then get no processor at all, as it
// should; a test that waits for its pictures skips with that reason.
bool noProcessorIdle();

// True when the tests run as root (file permissions do not bind root).
bool runningAsRoot();

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
