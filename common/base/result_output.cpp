#include "base/result_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/standard_streams.h"

namespace {

int outputError = 0; // errno of the first line that failed; 0 while none did

// False at once after a failure, or when standard output was closed at the
// start (/dev/null took its place: the lines would go nowhere).
bool outputStillWritable()
{
    if (outputError == 0 && standardStreamWasClosed(1))
        outputError = EBADF;
    return outputError == 0;
}

bool flushedOrFailed(bool written)
{
    const bool printed = written && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!printed)
        outputError = errno != 0 ? errno : EIO;
    return printed;
}

} // namespace

bool printResultLine(const char* format, ...)
{
    if (!outputStillWritable())
        return false;
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const bool written = std::vfprintf(stdout, format, arguments) >= 0 && std::fputc('\n', stdout) != EOF;
    va_end(arguments);
    return flushedOrFailed(written);
}

bool printResultText(const std::string& text)
{
    if (!outputStillWritable())
        return false;
    errno = 0;
    return flushedOrFailed(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

void reportResultOutputFailure()
{
    const int error = outputError != 0 ? outputError : EIO;
    printMessage(std::string("Cannot write to standard output: ") + std::strerror(error));
}
