#include "capture_directory.h"

#include <cerrno>
#include <filesystem>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "atomic_file.h"

CaptureDirectoryLock::~CaptureDirectoryLock()
{
    if (directory_ >= 0)
        ::close(directory_); // releases the lock
}

CaptureDirectoryLock::Outcome CaptureDirectoryLock::acquire()
{
    directory_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0)
        return Outcome::Failed;
    if (::flock(directory_, LOCK_EX | LOCK_NB) == 0)
        return Outcome::Held;
    return errno == EWOULDBLOCK ? Outcome::TakenByAnother : Outcome::Failed;
}

void removeStalePartialFrameFiles()
{
    static const std::regex rawFrameName("Frame-[0-9]{6,}-RAW_IMAGE[0-9]+\\.bmp");
    const std::string suffix = temporaryNameFor("");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::regex_match(name.substr(0, name.size() - suffix.size()), rawFrameName)) {
            // unlink: a symbolic link planted under such a name goes, its
            // target stays.
            ::unlink(name.c_str());
        }
    }
}
