#include "capture_directory.h"

#include <cerrno>
#include <filesystem>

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

namespace {

// Moves at past a run of at least minimum decimal digits; false without one.
bool skipDigits(const std::string& name, size_t& at, size_t minimum)
{
    const size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    return at - start >= minimum;
}

bool skipText(const std::string& name, size_t& at, const std::string& text)
{
    if (name.compare(at, text.size(), text) != 0)
        return false;
    at += text.size();
    return true;
}

// "Frame-" N "-RAW_IMAGE" k ".bmp", N of at least six digits.
bool isRawFrameFileName(const std::string& name)
{
    size_t at = 0;
    return skipText(name, at, "Frame-") && skipDigits(name, at, 6) && skipText(name, at, "-RAW_IMAGE") &&
           skipDigits(name, at, 1) && skipText(name, at, ".bmp") && at == name.size();
}

} // namespace

void removeStalePartialFrameFiles()
{
    const std::string suffix = temporaryNameFor("");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            isRawFrameFileName(name.substr(0, name.size() - suffix.size()))) {
            // unlink: a symbolic link planted under such a name goes, its
            // target stays.
            ::unlink(name.c_str());
        }
    }
}
