// Runs a built program as a child process in a working directory of the
// test's choice, with the stand-in's environment variables, and captures its
// standard output, standard error and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct Launch {
    std::string program; // path of the executable
    std::vector<std::string> args;
    // MORVEX_SIM_* variables of the caller are removed first; these are set.
    std::map<std::string, std::string> env;
    std::filesystem::path workingDirectory;
    // Largest file the program may write, in bytes (0: no limit). Writes
    // beyond it fail as on a full disk.
    long fileSizeLimit = 0;
};

struct ProgramEnd {
    std::string out;
    std::string err;
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it (SIGABRT for an abort)

    bool exited(int code) const { return signal == 0 && exitCode == code; }
    bool aborted() const;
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
    // Waits for the end; a child still running after `timeout` is killed.
    ProgramEnd wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    std::filesystem::path outputDirectory_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    bool poll();
};

// Runs the program to its end.
ProgramEnd runProgram(const Launch& launch);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
