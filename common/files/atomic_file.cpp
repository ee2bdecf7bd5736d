#include "files/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "files/directory_access.h"

namespace {

// Attempts before giving up on finding a free temporary name: a clash is
// already rare with 36^6 names, many in a row mean something else is wrong.
constexpr int kNameAttempts = 64;

size_t lastSlash(const std::string& name)
{
    return name.rfind('/');
}

bool isNameCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A new, empty file under a fresh temporary name of finalName.
int createTemporary(const std::string& finalName, std::string& temporaryName)
{
    const std::string prefix = temporaryNamePrefixFor(finalName);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporaryName = prefix + randomNameSuffix();
        // Mode 0666 before the umask, as a file opened through stdio gets.
        const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1; // errno is still EEXIST
}


// Pieces handed to one writev: within Linux's IOV_MAX of 1024.
constexpr size_t kPiecesPerCall = 256;

bool writeAll(int fd, const ByteSpan* pieces, size_t count)
{
    size_t piece = 0, offset = 0; // the next byte to write: pieces[piece].data + offset
    for (;;) {
        while (piece < count && offset == pieces[piece].size) {
            ++piece;
            offset = 0;
        }
        if (piece == count)
            return true;
        iovec batch[kPiecesPerCall];
        int batchSize = 0;
        for (size_t i = piece; i < count && batchSize < static_cast<int>(kPiecesPerCall); ++i) {
            const size_t skip = i == piece ? offset : 0;
            batch[batchSize].iov_base = const_cast<unsigned char*>(pieces[i].data + skip);
            batch[batchSize].iov_len = pieces[i].size - skip;
            ++batchSize;
        }
        const ssize_t written = ::writev(fd, batch, batchSize);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            // A regular file that takes nothing would never end the loop.
            errno = ENOSPC;
            return false;
        }
        size_t left = static_cast<size_t>(written);
        while (left > 0) {
            const size_t rest = pieces[piece].size - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++piece;
            offset = 0;
        }
    }
}

} // namespace

bool writeWhole(int fd, const void* data, size_t size)
{
    const ByteSpan whole{static_cast<const unsigned char*>(data), size};
    return writeAll(fd, &whole, 1);
}

std::string fileNameExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return name.substr(dot);
}

std::string temporaryNamePrefixFor(const std::string& finalName)
{
    const size_t slash = lastSlash(finalName);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return finalName.substr(0, start) + finalName.substr(start, kTemporaryHeadLength) + kTemporaryMarker;
}

bool temporaryNameHead(const std::string& name, std::string& head)
{
    const std::string marker(kTemporaryMarker);
    const size_t suffixLength = marker.size() + kTemporaryRandomLength;
    if (name.size() <= suffixLength || name.size() - suffixLength > kTemporaryHeadLength)
        return false;
    const size_t markerAt = name.size() - suffixLength;
    if (name.compare(markerAt, marker.size(), marker) != 0)
        return false;
    for (size_t i = markerAt + marker.size(); i < name.size(); ++i) {
        if (!isNameCharacter(name[i]))
            return false;
    }
    head = name.substr(0, markerAt);
    return true;
}

bool isTemporaryNameOf(const std::string& name, const std::string& finalBaseName)
{
    std::string head;
    return temporaryNameHead(name, head) && head == finalBaseName.substr(0, kTemporaryHeadLength);
}

void removeTemporaryFiles(const std::function<bool(const std::string& head)>& isOurs)
{
    std::vector<std::string> names;
    listDirectory(".", names);
    for (const std::string& name : names) {
        std::string head;
        // A symbolic link planted under such a name goes, its target stays.
        if (temporaryNameHead(name, head) && isOurs(head))
            removeName(name);
    }
}

std::string randomNameSuffix()
{
    // Not for secrecy: O_EXCL makes every name safe. The mix only has to
    // differ between processes and between calls, threads included.
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<uint64_t>(::getpid()) << 32;
    x += (counter.fetch_add(1) + 1) * 0x9e3779b97f4a7c15ull;
    // splitmix64's finaliser spreads every input bit over the result.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string suffix;
    for (size_t i = 0; i < kTemporaryRandomLength; ++i) {
        suffix += kAlphabet[x % 62];
        x /= 62;
    }
    return suffix;
}

StagedFile::StagedFile(const std::string& finalName)
    : finalName_(finalName)
{
}

StagedFile::~StagedFile()
{
    if (staged_)
        ::unlink(temporaryName_.c_str());
}

bool StagedFile::write(const unsigned char* data, size_t size)
{
    const ByteSpan whole{data, size};
    return write(&whole, 1);
}

bool StagedFile::write(const ByteSpan* pieces, size_t count)
{
    const int fd = createTemporary(finalName_, temporaryName_);
    if (fd < 0)
        return false;
    // No fsync: a writer that is killed leaves complete files or none either
    // way, and a sync per file would throttle a capture.
    const bool written = writeAll(fd, pieces, count);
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
    const ByteSpan whole{data, size};
    return writeFileAtomically(finalName, &whole, 1);
}

bool writeFileAtomically(const std::string& finalName, const ByteSpan* pieces, size_t count)
{
    StagedFile file(finalName);
    return file.write(pieces, count) && file.commit();
}
