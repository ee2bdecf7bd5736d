/*
 * Turns the text of an environment variable into a byte bound, and words the refusal for the
 * caller to print.
 */
#include "capture_queue_size.h"

#include <cstdlib>

std::optional<uint64_t> captureQueueBytes()
{
    const char* text = std::getenv(kQueueSizeVariable);
    if (text == nullptr)
        return kDefaultQueueMegabytes << 20;
    // Digits only: no sign, no space, no unit.
    uint64_t megabytes = 0;
    if (*text == '\0')
        return std::nullopt;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        megabytes = megabytes * 10 + static_cast<uint64_t>(*c - '0');
        // Checked after every digit, so megabytes is at most 2^30 before the next multiplication
        // by ten and no length of digits can wrap it.
        if (megabytes > kMaxQueueMegabytes)
            return std::nullopt;
    }
    if (megabytes == 0)
        return std::nullopt;
    return megabytes << 20;
}

std::string badQueueSizeLine()
{
    return std::string(kQueueSizeVariable) + " must be a whole number of megabytes from 1 to " +
           std::to_string(kMaxQueueMegabytes);
}
