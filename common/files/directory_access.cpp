/*
 * Reads directories and single names through POSIX calls and guards the working directory with two
 * locks on one descriptor. forEachDirectoryEntry() stats each name relative to the open directory
 * and hands it to a callback; listDirectoryEntries() is that walk with a callback that collects.
 * acquire() takes a flock, then a record lock on the same open description, and heldInDirectory()
 * queries the record lock through a descriptor of its own. The descriptor kept in the
 * DirectoryLock carries both locks, so closing it ends them together.
 */
#include "files/directory_access.h"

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
    // readdir() returns null both at the end and on an error; only errno tells them apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // Saved because closedir() may change errno.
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

bool forEachDirectoryEntry(const std::string& directory, const std::function<bool(const DirectoryEntry&)>& take)
{
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    const int directoryFd = ::dirfd(listing);
    int failure = 0;
    // One object refilled for each entry: take has to copy what it wants to keep after it returns.
    DirectoryEntry found;
    for (;;) {
        // Cleared on every turn: an ENOENT left by a vanished entry, or an errno left by take,
        // would otherwise look like a failed readdir() at the end.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        // Relative to the open descriptor, so the entry is sought in the directory being listed
        // even if its path is renamed meanwhile.
        if (::fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            failure = errno;
            break;
        }
        found.name = entry->d_name;
        found.type = entryType(status.st_mode);
        found.size = found.type == DirectoryEntry::Type::RegularFile ? static_cast<uint64_t>(status.st_size) : 0;
        bool more = false;
        // take may throw, as push_back() can when memory runs out; nothing else owns the listing,
        // so it is closed before the exception goes on.
        try {
            more = take(found);
        } catch (...) {
            ::closedir(listing);
            throw;
        }
        // A stop asked for by take leaves failure at 0, so the result is still true.
        if (!more)
            break;
    }
    ::closedir(listing);
    errno = failure;
    return failure == 0;
}

bool listDirectoryEntries(const std::string& directory, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    return forEachDirectoryEntry(directory, [&](const DirectoryEntry& entry) {
        entries.push_back(entry);
        return true;
    });
}

bool lookAtEntry(const std::string& directory, const std::string& name, DirectoryEntry& entry)
{
    // With name "a": "" gives "a", "/" gives "/a" and "d" gives "d/a".
    const std::string path = directory.empty() ? name : directory.back() == '/' ? directory + name : directory + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    entry.name = name;
    entry.type = entryType(status.st_mode);
    entry.size = entry.type == DirectoryEntry::Type::RegularFile ? static_cast<uint64_t>(status.st_size) : 0;
    return true;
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

namespace {

// The whole of a file, as a record lock's range.
struct flock wholeFileLock(short type)
{
    // Zeroing also sets l_pid to 0, which the F_OFD_ commands demand.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0; // to the end, however far
    return range;
}

int openDirectory(const std::string& directory)
{
    int opened;
    do
        opened = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    return opened;
}

} // namespace

DirectoryLock::Outcome DirectoryLock::acquire()
{
    directory_ = openDirectory(".");
    if (directory_ < 0)
        return Outcome::Failed;
    // LOCK_NB makes a held lock an immediate answer instead of a wait. After a refusal the
    // descriptor stays open, without a lock, until the destructor.
    if (::flock(directory_, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Outcome::TakenByAnother : Outcome::Failed;
    // The mark that heldInDirectory() tests. A file system without record
    // locks only hides the holder from such tests; the flock alone still
    // keeps a second holder out.
    struct flock mark = wholeFileLock(F_RDLCK);
    ::fcntl(directory_, F_OFD_SETLK, &mark);
    return Outcome::Held;
}

DirectoryLock::Probe DirectoryLock::heldInDirectory(const std::string& directory)
{
    // A fresh open description: these locks conflict between descriptions, not processes, so even
    // a holder in this process shows.
    const int opened = openDirectory(directory.empty() ? "." : directory);
    if (opened < 0)
        return Probe::Unknown;
    // F_OFD_GETLK asks whether a write lock could be placed, and names a
    // lock in its way; it places nothing.
    struct flock query = wholeFileLock(F_WRLCK);
    // A write lock conflicts with the holder's shared mark; asking for a read lock would find
    // nothing in its way.
    const bool tested = ::fcntl(opened, F_OFD_GETLK, &query) == 0;
    const int error = errno;
    ::close(opened);
    errno = error;
    if (!tested)
        return Probe::Unknown;
    return query.l_type == F_UNLCK ? Probe::Free : Probe::Held;
}
