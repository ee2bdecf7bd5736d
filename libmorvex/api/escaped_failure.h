// What an exception that escaped an operation means to its caller. Running
// out of something the call needed is the library's out-of-memory status,
// whatever reported it: std::bad_alloc, OpenCV's own "Insufficient memory"
// (cv::Exception with StsNoMem), a thread that could not be started
// (std::system_error with resource_unavailable_try_again, what std::thread
// makes of pthread_create's EAGAIN) or memory the system refused (ENOMEM).
// Anything else is a general failure.
#pragma once

#include <cstddef>

namespace morvex {

struct EscapedFailure {
    int status;
    // The reason in words, for kyvraGetErrorString and the trace. Held here
    // rather than in a string: when memory ran out, making one may fail too.
    char detail[240];
};

// Call only while an exception is being handled (inside a catch block).
EscapedFailure describeEscapedFailure() noexcept;

} // namespace morvex
