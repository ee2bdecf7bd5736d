#include "runtime/trace.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace morvex {

namespace {

std::mutex& traceMutex()
{
    static std::mutex* mutex = new std::mutex; // never destroyed: used from exit handlers
    return *mutex;
}

int traceFd = -1;

} // namespace

bool openTrace(const std::string& path)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    if (traceFd >= 0) {
        ::close(traceFd);
        traceFd = -1;
    }
    if (path.empty())
        return true;
    traceFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return traceFd >= 0;
}

bool traceEnabled()
{
    std::lock_guard<std::mutex> lock(traceMutex());
    return traceFd >= 0;
}

void traceLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    if (traceFd < 0)
        return;
    std::string text = line;
    // A detail text with a line break must not split the line.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    text += '\n';
    // One write per line: with O_APPEND the line lands whole at the end.
    ssize_t written;
    do {
        written = ::write(traceFd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
}

} // namespace morvex
