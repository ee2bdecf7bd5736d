#include "base/messages.h"

#include <cstdio>

void printMessage(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void printProgressLine(const std::string& text, bool last)
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    std::fprintf(stderr, "\r%s", text.c_str());
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::recursive_mutex& standardErrorLock()
{
    static std::recursive_mutex lock;
    return lock;
}
