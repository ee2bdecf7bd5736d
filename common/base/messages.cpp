#include "base/messages.h"

#include <algorithm>
#include <cstdio>

namespace {

// The length of the progress line on the terminal that has no line end yet;
// 0 when none is open. With standardErrorLock() held.
size_t openProgressLength = 0;

} // namespace

void endProgressLine()
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    if (openProgressLength > 0)
        std::fputc('\n', stderr);
    openProgressLength = 0;
}

void printMessage(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    endProgressLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void printProgressLine(const std::string& text, bool last)
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    std::fprintf(stderr, "\r%s", text.c_str());
    for (size_t column = text.size(); column < openProgressLength; ++column)
        std::fputc(' ', stderr);
    openProgressLength = last ? 0 : std::max<size_t>(text.size(), 1);
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::recursive_mutex& standardErrorLock()
{
    static std::recursive_mutex lock;
    return lock;
}
