/*
 * Rethrows the exception being handled and sorts it by type into a status and a text.
 * describeEscapedFailure chooses the status, reasonOf words the system errors that count as out of
 * memory, and failure copies the words into the result's fixed buffer. The result holds its own
 * text, so it can outlive the exception.
 */
#include "api/escaped_failure.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include <opencv2/core.hpp>

#include "imaging/opencv_failure.h"
#include "kyvra.h"
#include "runtime/status.h"

namespace morvex {

static_assert(static_cast<int>(kOutOfMemory) == static_cast<int>(KYVRA_OUT_OF_MEMORY),
              "the binding names the library's out-of-memory status");

namespace {

EscapedFailure failure(int status, const char* first, const char* second = nullptr) noexcept
{
    // The buffer takes at most 239 characters and a terminator, so longer text is cut. Messages go
    // through %s, so a percent sign in one is not read as a format.
    EscapedFailure result{status, {}};
    if (second != nullptr)
        std::snprintf(result.detail, sizeof result.detail, "%s%s", first, second);
    else
        std::snprintf(result.detail, sizeof result.detail, "%s", first);
    return result;
}

// The system's own words for a code of the system's categories; what() for
// the others. strerror needs no memory, which matters here.
const char* reasonOf(const std::system_error& error) noexcept
{
    const std::error_category& category = error.code().category();
    if (category == std::generic_category() || category == std::system_category())
        return std::strerror(error.code().value());
    return error.what();
}

} // namespace

EscapedFailure describeEscapedFailure() noexcept
{
    // The specific types must stay above std::exception, their common base, or its clause would
    // catch them first and out-of-memory cases would come back as kFailed.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return failure(kOutOfMemory, "an allocation failed");
    } catch (const cv::Exception& error) {
        if (isOutOfMemory(error))
            return failure(kOutOfMemory, "OpenCV: ", error.err.c_str());
        return failure(kFailed, error.what());
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::resource_unavailable_try_again)
            return failure(kOutOfMemory, "a thread could not be started: ", reasonOf(error));
        if (error.code() == std::errc::not_enough_memory)
            return failure(kOutOfMemory, "the system refused memory: ", reasonOf(error));
        return failure(kFailed, error.what());
    } catch (const std::exception& error) {
        return failure(kFailed, error.what());
    } catch (...) {
        return failure(kFailed, "unknown exception");
    }
}

} // namespace morvex
