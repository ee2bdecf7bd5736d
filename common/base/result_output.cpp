#include "result_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages.h"
#include "standard_streams.h"

namespace {

int outputError = 0; // errno of the first line that failed; 0 while none did

} // namespace

bool printResultLine(const char* format, ...)
{
    if (outputError == 0 && standardStreamWasClosed(1))
        outputError = EBADF; // /dev/null took its place: the lines would go nowhere
    if (outputError != 0)
        return false;
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const bool printed = std::vfprintf(stdout, format, arguments) >= 0 && std::fputc('\n', stdout) != EOF &&
                         std::fflush(stdout) == 0 && !std::ferror(stdout);
    va_end(arguments);
    if (!printed)
        outputError = errno != 0 ? errno : EIO;
    return printed;
}

void reportResultOutputFailure()
{
    const int error = outputError != 0 ? outputError : EIO;
    printMessage(std::string("Cannot write to standard output: ") + std::strerror(error));
}
