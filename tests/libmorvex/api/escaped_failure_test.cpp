// The boundary's one mapping of exceptions to statuses: every way the
// library can run out (memory, OpenCV's memory, a thread that cannot start)
// is the out-of-memory status with a text saying which, whatever the
// operation returns; anything else is a general failure with its own words.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "api/boundary.h"
#include "kyvra.h"
#include "runtime/status.h"

namespace {

// One exception and what the boundary must make of it. Both tests below run through the same
// cases, once for an operation that returns a status and once for one that returns a pointer.
struct Case {
    const char* what;
    std::function<void()> raise;
    int status;
    // A std::string, because one expected text is put together at run time from cv::Exception's
    // own what().
    std::string text; // of kyvraGetErrorString for that status
};

// The wording differs by group. Running out uses the bare message: the EAGAIN case loses its
// "pthread_create" prefix and OpenCV's case its file and function. A general failure keeps the
// whole what(), as in "open: Permission denied". EAGAIN comes in both the generic and the system
// category, and both must be recognised.
const Case kCases[] = {
    {"std::bad_alloc", [] { throw std::bad_alloc(); }, morvex::kOutOfMemory, "out of memory: an allocation failed"},
    {"std::bad_array_new_length", [] { throw std::bad_array_new_length(); }, morvex::kOutOfMemory,
     "out of memory: an allocation failed"},
    {"OpenCV's allocator", [] { cv::error(cv::Error::StsNoMem, "Failed to allocate 4096000000 bytes", "f", "x.cpp", 1); },
     morvex::kOutOfMemory, "out of memory: OpenCV: Failed to allocate 4096000000 bytes"},
    {"std::thread that cannot start",
     [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
     morvex::kOutOfMemory, "out of memory: a thread could not be started: Resource temporarily unavailable"},
    {"pthread_create's EAGAIN as a system error",
     [] { throw std::system_error(EAGAIN, std::system_category(), "pthread_create"); }, morvex::kOutOfMemory,
     "out of memory: a thread could not be started: Resource temporarily unavailable"},
    {"memory the system refused", [] { throw std::system_error(std::make_error_code(std::errc::not_enough_memory)); },
     morvex::kOutOfMemory, "out of memory: the system refused memory: Cannot allocate memory"},
    // Not running out: the general failure, with the exception's words.
    {"another OpenCV failure", [] { cv::error(cv::Error::StsBadArg, "bad size", "f", "x.cpp", 1); }, morvex::kFailed,
     std::string("the operation failed: ") + cv::Exception(cv::Error::StsBadArg, "bad size", "f", "x.cpp", 1).what()},
    {"another system error", [] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "open"); },
     morvex::kFailed, "the operation failed: open: Permission denied"},
    {"a runtime error", [] { throw std::runtime_error("something broke"); }, morvex::kFailed,
     "the operation failed: something broke"},
    {"not an exception class", [] { throw 42; }, morvex::kFailed, "the operation failed: unknown exception"},
};

std::string errorText(int status)
{
    // Zeroed, so that a call that writes nothing yields an empty string and fails the comparison.
    // A text cut off at 1024 bytes would fail it too.
    char buffer[1024] = {};
    kyvraGetErrorString(status, buffer, sizeof buffer);
    return buffer;
}

TEST(EscapedFailure, OperationWithAStatusReturnsTheStatusOfWhatEscaped)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const int status = morvex::atBoundary("test", [&]() -> int {
            c.raise();
            // Reached only if raise() did not throw; the status would then be kOk, which no case
            // expects.
            return morvex::kOk;
        });
        EXPECT_EQ(status, c.status);
        // The library is never initialised here, so the text must be available without that. Cases
        // that share a status follow one another, so each must replace the text before it.
        EXPECT_EQ(errorText(status), c.text);
    }
}

TEST(EscapedFailure, OperationWithAPointerReturnsNullAndKeepsTheText)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Gives the operation a non-null result, so a null can only come from the boundary.
        int held = 0;
        void* result = morvex::atBoundary("test", [&]() -> void* {
            c.raise();
            return &held;
        });
        EXPECT_EQ(result, nullptr);
        // A null pointer carries no status, so the text is looked up under the one the case
        // expects.
        EXPECT_EQ(errorText(c.status), c.text);
    }
}

TEST(EscapedFailure, TheBindingNamesTheLibrarysOutOfMemoryStatus)
{
    // Two separate enums, one in the public header and one in the library, have to keep the same
    // number; the casts let them be compared as int.
    EXPECT_EQ(static_cast<int>(KYVRA_OUT_OF_MEMORY), static_cast<int>(morvex::kOutOfMemory));
    // The bare text without a detail; the boundary's messages put ": " and the detail after it.
    EXPECT_STREQ(morvex::statusText(KYVRA_OUT_OF_MEMORY), "out of memory");
}

} // namespace
