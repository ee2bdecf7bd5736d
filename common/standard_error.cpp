/*
 * Gives every caller the same mutex, constructed thread-safely on first use.
 */
#include "standard_error.h"

std::mutex& standardErrorLock()
{
    static std::mutex lock;
    return lock;
}
