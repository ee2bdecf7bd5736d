// The C boundary: every exported operation (and every entry of a module's
// operation table) runs inside atBoundary, so no exception reaches the
// program that called it. One that escapes the operation becomes a status,
// 10 when the call ran out of memory or could not start a thread (see
// escaped_failure.h) and 1 for anything else, explained by
// kyvraGetErrorString and written to the trace.
#pragma once

#include <type_traits>

#include "api/api_context.h"
#include "api/escaped_failure.h"
#include "runtime/status.h"

namespace morvex {

// Runs `operation`. On an exception, an operation returning a status
// returns the failure's status, kyvraAlloc returns null and kyvraFree
// returns.
template <typename Operation>
auto atBoundary(const char* name, Operation&& operation) noexcept -> decltype(operation())
{
    using Result = decltype(operation());
    int status = kFailed;
    try {
        return operation();
    } catch (...) {
        const EscapedFailure failure = describeEscapedFailure();
        status = failure.status;
        noteEscapedFailure(name, status, failure.detail);
    }
    if constexpr (std::is_same_v<Result, int>)
        return status;
    else if constexpr (std::is_pointer_v<Result>)
        return nullptr;
}

} // namespace morvex
