#include "atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int createExclusively(const std::string& name)
{
    // Mode 0666 before the umask, as a file opened through stdio gets.
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A new, empty file under the temporary name. Something already there is
// the leftover of a killed writer or was planted: it is unlinked (a symbolic
// link goes, its target stays untouched) and the name created afresh once.
int createTemporary(const std::string& temporaryName)
{
    const int fd = createExclusively(temporaryName);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (::unlink(temporaryName.c_str()) != 0 && errno != ENOENT)
        return -1;
    return createExclusively(temporaryName);
}

} // namespace

std::string temporaryNameFor(const std::string& finalName)
{
    return finalName + ".partial";
}

StagedFile::StagedFile(const std::string& finalName)
    : finalName_(finalName), temporaryName_(temporaryNameFor(finalName))
{
}

StagedFile::~StagedFile()
{
    if (staged_)
        ::unlink(temporaryName_.c_str());
}

bool StagedFile::write(const unsigned char* data, size_t size)
{
    const int fd = createTemporary(temporaryName_);
    if (fd < 0)
        return false;
    // No fsync: a writer that is killed leaves complete files or none either
    // way, and a sync per file would throttle a capture.
    const bool written = writeAll(fd, data, size);
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporaryName_.c_str());
        errno = failure;
        return false;
    }
    staged_ = true;
    return true;
}

bool StagedFile::commit()
{
    if (std::rename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporaryName_.c_str());
        staged_ = false;
        errno = failure;
        return false;
    }
    staged_ = false;
    return true;
}

bool writeFileAtomically(const std::string& finalName, const unsigned char* data, size_t size)
{
    StagedFile file(finalName);
    return file.write(data, size) && file.commit();
}
