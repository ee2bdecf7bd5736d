// A fresh directory under the system's temporary directory that a test or
// benchmark works in, removed with everything in it when the object goes;
// and the whole-file reads and writes the tests make in such directories.
#pragma once

#include <filesystem>
#include <string>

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

// Makes a directory the working directory of the test process for the
// object's lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Creates or replaces a file; throws when it cannot be written.
void writeFile(const std::filesystem::path& file, const std::string& content);
