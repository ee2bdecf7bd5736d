#include "directory_access.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool listDirectory(const std::string& directory, std::vector<std::string>& names)
{
    names.clear();
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int failure = errno;
    ::closedir(listing);
    errno = failure;
    return failure == 0;
}

bool removeName(const std::string& name)
{
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

DirectoryLock::~DirectoryLock()
{
    if (directory_ >= 0)
        ::close(directory_); // releases the lock
}

DirectoryLock::Outcome DirectoryLock::acquire()
{
    directory_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0)
        return Outcome::Failed;
    if (::flock(directory_, LOCK_EX | LOCK_NB) == 0)
        return Outcome::Held;
    return errno == EWOULDBLOCK ? Outcome::TakenByAnother : Outcome::Failed;
}
