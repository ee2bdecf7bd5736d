#include "sim/still_cache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/input_files.h"

namespace morvex {

namespace {

// Bumped whenever what a still scene holds changes shape.
constexpr char kMagic[] = "morvex still scene 1\n";
// What one process keeps at most; the oldest goes first.
constexpr size_t kKeptBytes = size_t{128} << 20;

struct Kept {
    std::string key;
    std::shared_ptr<const StillPixels> pixels;
    size_t bytes;
};

std::mutex keptMutex;
std::deque<Kept> kept;
size_t keptBytes = 0;

// The four images of a still scene, in the order the cache file holds them.
std::array<cv::Mat*, 4> partsOf(StillPixels& p)
{
    return {&p.still, &p.level, &p.direction, &p.valid};
}

std::array<const cv::Mat*, 4> partsOf(const StillPixels& p)
{
    return {&p.still, &p.level, &p.direction, &p.valid};
}

size_t bytesOf(const StillPixels& p)
{
    size_t bytes = 0;
    for (const cv::Mat* part : partsOf(p))
        bytes += part->total() * part->elemSize();
    return bytes;
}

// This build of the library: the file it was loaded from, its size and
// when it was written. A file of another build is never taken.
std::string libraryIdentity()
{
    static const std::string identity = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&libraryIdentity), &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        struct stat st {};
        if (::stat(info.dli_fname, &st) != 0)
            return std::string();
        return std::string(info.dli_fname) + "|" + std::to_string(static_cast<long long>(st.st_size)) + "|" +
               std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
               std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
    }();
    return identity;
}

uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The file's header: the magic, the key and the library, with their lengths.
std::string headerOf(const std::string& key)
{
    const std::string identity = libraryIdentity();
    std::string header = kMagic;
    const auto appendSized = [&](const std::string& part) {
        const uint64_t size = part.size();
        header.append(reinterpret_cast<const char*>(&size), sizeof size);
        header += part;
    };
    appendSized(key);
    appendSized(identity);
    return header;
}

StillPixels emptyPixels(int width, int height)
{
    StillPixels p;
    p.still.create(height, width, CV_8UC1);
    p.level.create(height, width, CV_32FC1);
    p.direction.create(height, width, CV_32FC2);
    p.valid.create(height, width, CV_8UC1);
    return p;
}

bool writeAll(int fd, const void* from, size_t size)
{
    const auto* at = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = ::write(fd, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

std::string cacheDirectory()
{
    const char* dir = std::getenv("MORVEX_SIM_CACHE");
    return dir != nullptr ? std::string(dir) : std::string();
}

std::string fileOf(const std::string& dir, const std::string& header)
{
    char name[40];
    std::snprintf(name, sizeof name, "/still-%016llx.bin", static_cast<unsigned long long>(fnv1a(header)));
    return dir + name;
}

// The cached file when it is whole and of this key and build, read as the
// library reads every file of its own (regular, bounded).
bool readCached(const std::string& path, const std::string& header, int width, int height, StillPixels& out)
{
    StillPixels p = emptyPixels(width, height);
    const size_t size = header.size() + bytesOf(p);
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readRegularFile(path, size, bytes, error) || bytes.size() != size ||
        std::memcmp(bytes.data(), header.data(), header.size()) != 0)
        return false;
    const unsigned char* at = bytes.data() + header.size();
    for (cv::Mat* part : partsOf(p)) {
        const size_t partBytes = part->total() * part->elemSize();
        std::memcpy(part->data, at, partBytes);
        at += partBytes;
    }
    out = std::move(p);
    return true;
}

// Written under a name of its own, then renamed: a reader sees a whole file
// or none. A cache that cannot be written costs only the next rendering.
void writeCached(const std::string& path, const std::string& header, const StillPixels& p)
{
    // A file-size limit the file would pass would end the process by
    // SIGXFSZ, or fail a write of the program's own: the cache keeps out of
    // the program's way, and writes nothing then.
    rlimit limit{};
    const uint64_t size = header.size() + bytesOf(p);
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && static_cast<uint64_t>(limit.rlim_cur) < size))
        return;
    const std::string temporary =
        path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(::syscall(SYS_gettid));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    bool ok = writeAll(fd, header.data(), header.size());
    for (const cv::Mat* part : partsOf(p))
        ok = ok && part->isContinuous() && writeAll(fd, part->data, part->total() * part->elemSize());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0)
        ::unlink(temporary.c_str());
}

void keep(const std::string& key, const std::shared_ptr<const StillPixels>& pixels)
{
    const size_t bytes = bytesOf(*pixels);
    if (bytes > kKeptBytes)
        return;
    while (!kept.empty() && keptBytes + bytes > kKeptBytes) {
        keptBytes -= kept.front().bytes;
        kept.pop_front();
    }
    kept.push_back({key, pixels, bytes});
    keptBytes += bytes;
}

} // namespace

std::string stillKey(int width, int height, bool color, double radius, const double* calibration, int values)
{
    std::string key;
    const auto append = [&](const void* data, size_t size) { key.append(static_cast<const char*>(data), size); };
    const int flag = color ? 1 : 0;
    append(&width, sizeof width);
    append(&height, sizeof height);
    append(&flag, sizeof flag);
    append(&radius, sizeof radius);
    append(calibration, sizeof(double) * static_cast<size_t>(values));
    return key;
}

std::shared_ptr<const StillPixels> cachedStill(const std::string& key, int width, int height,
                                               const std::function<StillPixels()>& render)
{
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        for (const Kept& entry : kept) {
            if (entry.key == key)
                return entry.pixels;
        }
    }
    // Nothing the cache does changes what the caller sees in errno.
    const int callersErrno = errno;
    struct RestoreErrno {
        int value;
        ~RestoreErrno() { errno = value; }
    } restore{callersErrno};
    const std::string dir = cacheDirectory();
    const std::string header = dir.empty() ? std::string() : headerOf(key);
    const std::string path = dir.empty() ? std::string() : fileOf(dir, header);
    StillPixels pixels;
    const bool fromFile = !dir.empty() && width > 0 && height > 0 && readCached(path, header, width, height, pixels);
    if (!fromFile) {
        pixels = render();
        if (!dir.empty() && width > 0 && height > 0)
            writeCached(path, header, pixels);
    }
    auto shared = std::make_shared<const StillPixels>(std::move(pixels));
    const std::lock_guard<std::mutex> lock(keptMutex);
    keep(key, shared);
    return shared;
}

void forgetKeptStills()
{
    const std::lock_guard<std::mutex> lock(keptMutex);
    kept.clear();
    keptBytes = 0;
}

} // namespace morvex
