// The working directory as a whole: its entries, removing one of them, and
// an advisory lock that keeps two programs of one kind out of each other's
// way there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The names in directory (without "." and ".."), in no particular order.
// False with errno telling why when it cannot be listed.
bool listDirectory(const std::string& directory, std::vector<std::string>& names);

// A name in a directory as it is itself: a symbolic link is seen as a link,
// not as what it points to.
struct DirectoryEntry {
    enum class Type { RegularFile, SymbolicLink, Directory, Fifo, Other };
    std::string name;
    Type type = Type::Other;
    uint64_t size = 0; // bytes, for a regular file
};

// The entries of directory (without "." and ".."), in no particular order,
// each looked at without following it. False with errno telling why when the
// directory cannot be listed; an entry that goes meanwhile is left out.
bool listDirectoryEntries(const std::string& directory, std::vector<DirectoryEntry>& entries);

// The same entries handed to take one at a time, so that a directory of
// millions of names costs no list of them; take returns false to stop.
// False with errno telling why when the directory cannot be listed.
bool forEachDirectoryEntry(const std::string& directory, const std::function<bool(const DirectoryEntry&)>& take);

// One name in directory, looked at as lstat does (a link as a link), into
// entry. False with errno telling why, ENOENT when there is nothing under it.
bool lookAtEntry(const std::string& directory, const std::string& name, DirectoryEntry& entry);

// Removes the name itself: a symbolic link goes, its target stays. False
// with errno telling why; a name that is already gone counts as removed.
bool removeName(const std::string& name);

// An advisory lock (flock) on the working directory itself, held from
// acquire() until the object goes. The lock needs no file of its own, so it
// leaves nothing in the directory.
//
// Whoever holds it also holds a shared record lock on the same directory
// (fcntl, of the open file description): a flock cannot be tested without
// taking it, a record lock can. So heldInDirectory() tells that a holder is
// at work while taking nothing, and a holder that starts at that moment is
// never refused because of the test.
class DirectoryLock {
public:
    enum class Outcome {
        Held,           // this process has the directory
        TakenByAnother, // another process holds it
        Failed,         // the directory cannot be opened or locked (errno)
    };
    enum class Probe {
        Free,    // nobody holds it
        Held,    // a process holds it
        Unknown, // the directory cannot be opened or tested (errno)
    };

    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    Outcome acquire();

    // Whether a process (another one, or this one through another object)
    // holds the lock of directory now. Only tests: holds nothing, not even
    // for a moment.
    static Probe heldInDirectory(const std::string& directory);

private:
    int directory_ = -1;
};
