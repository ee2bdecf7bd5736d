/*
 * Lists a directory through readdir, either as bare names or with a type and size looked up for
 * each entry, unlinks single names, and takes a non-blocking flock on the current directory. Both
 * listings keep the error number in a local across closedir and put it back afterwards, so errno
 * still describes the listing when they return. The lock shares nothing with them: it lives
 * exactly as long as the descriptor its object holds.
 */
#include "directory_access.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool listDirectory(const std::string& directory, std::vector<std::string>& names)
{
    names.clear();
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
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

namespace {

DirectoryEntry::Type entryType(mode_t mode)
{
    if (S_ISREG(mode))
        return DirectoryEntry::Type::RegularFile;
    if (S_ISLNK(mode))
        return DirectoryEntry::Type::SymbolicLink;
    if (S_ISDIR(mode))
        return DirectoryEntry::Type::Directory;
    if (S_ISFIFO(mode))
        return DirectoryEntry::Type::Fifo;
    return DirectoryEntry::Type::Other;
}

} // namespace

bool listDirectoryEntries(const std::string& directory, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    const int directoryFd = ::dirfd(listing);
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        // Looking the name up relative to the open descriptor keeps to the directory being listed,
        // even if its path is renamed meanwhile. Without following links, a dangling link is still
        // listed instead of passing for a vanished entry.
        if (::fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            // Entries gathered so far stay in the vector, so callers must go by the result and not
            // by the contents.
            failure = errno;
            break;
        }
        DirectoryEntry found;
        found.name = entry->d_name;
        found.type = entryType(status.st_mode);
        if (found.type == DirectoryEntry::Type::RegularFile)
            found.size = static_cast<uint64_t>(status.st_size);
        entries.push_back(std::move(found));
    }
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
    // LOCK_NB makes a lock held elsewhere return EWOULDBLOCK at once instead of waiting for its
    // holder.
    if (::flock(directory_, LOCK_EX | LOCK_NB) == 0)
        return Outcome::Held;
    return errno == EWOULDBLOCK ? Outcome::TakenByAnother : Outcome::Failed;
}
