// Running a built program in a directory of its own and capturing what it
// says and how it ends.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;
    std::string err;
    bool exited = false; // ended through exit / return from main
    int exitStatus = -1; // when exited
    int signal = 0;      // when killed by a signal (SIGABRT for an abort)

    bool exitedWith(int status) const { return exited && exitStatus == status; }
    bool aborted() const;
    // The lines of standard error, without their line ends.
    std::vector<std::string> errLines() const;
    // For failure messages of the tests.
    std::string describe() const;
};

struct RunOptions {
    // Added to (or, with an empty value, removed from) the test's environment.
    std::map<std::string, std::string> env;
    // Run as user nobody when the test runs as root, so that file permissions
    // apply to the program as they would to a user.
    bool unprivileged = false;
    // argv[0] as the program sees it; the program's path when empty.
    std::string argv0;
};

// Runs program with args in workDir.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir, const RunOptions& options = {});

// True when the tests run as root (file permissions do not bind root).
bool runningAsRoot();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readTextFile(const std::filesystem::path& file);
void writeTextFile(const std::filesystem::path& file, const std::string& text);
