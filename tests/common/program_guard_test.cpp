// The programs' guard: running out of memory or failing to start a thread
// gives one line saying what the program was doing and exit status 5.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "files/opencv_setup.h"
#include "base/program_guard.h"

namespace {

int exitsWith7(int, char**)
{
    // An ordinary return: the guard must pass this status through unchanged and print nothing.
    return 7;
}

int runsOutOfMemory(int, char**)
{
    // This replaces the starting activity given to runGuardedProgram; text and number are joined
    // with a space, as in "developing frame set 12".
    setProgramActivity("developing frame set", 12);
    throw std::bad_alloc();
}

int cannotStartAThread(int, char**)
{
    setProgramActivity("reading Frame-000003-RAW_IMAGE1.bmp");
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Sets no activity of its own, so its line must name the starting one, although the case run just
// before it had set another.
int failsOtherwise(int, char**)
{
    // A system_error with a code other than the thread one gets the general "System error while"
    // wording but the same exit status.
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
}

TEST(ProgramGuard, TurnsExhaustionIntoALineAndStatus5)
{
    struct Case {
        int (*body)(int, char**);
        int status;
        std::string err;
    };
    const Case cases[] = {
        {exitsWith7, 7, ""},
        {runsOutOfMemory, kExitOutOfResources, "Out of memory while developing frame set 12\n"},
        {cannotStartAThread, kExitOutOfResources,
         "Cannot start a thread while reading Frame-000003-RAW_IMAGE1.bmp: Resource temporarily unavailable\n"},
        {failsOtherwise, kExitOutOfResources, "System error while composing the panorama: No space left on device\n"},
    };
    for (const Case& c : cases) {
        char name[] = "program";
        char* argv[] = {name, nullptr};
        testing::internal::CaptureStderr();
        const int status = runGuardedProgram(1, argv, c.body, "composing the panorama");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
    // The table compares with the constant, so this pins the number itself.
    EXPECT_EQ(kExitOutOfResources, 5);
}

TEST(ProgramGuard, ALongActivityIsCutNotOverrun)
{
    const std::string longText(1000, 'a');
    // The long text goes in both ways, set directly here and passed as the starting activity
    // below.
    setProgramActivity(longText.c_str());
    char name[] = "program";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    runGuardedProgram(1, argv, [](int, char**) -> int { throw std::bad_alloc(); }, longText.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Out of memory while aaa", 0), 0u) << err;
    // 1000 characters went in, so a line under 200 that still ends in a newline shows the cut was
    // made in the activity.
    EXPECT_LT(err.size(), 200u);
    EXPECT_EQ(err.back(), '\n');
}

// OpenCV's own exception for an allocation that failed is out of memory once
// a program has set OpenCV up; any other exception of OpenCV's still leaves
// the guard, to end the program as an uncaught exception does.
TEST(ProgramGuard, OpenCvsOutOfMemoryIsTheGuardsLineOnceSetUpOtherErrorsAreNot)
{
    char name[] = "program";
    char* argv[] = {name, nullptr};
    const auto allocationFails = [](int, char**) -> int {
        setProgramActivity("developing frame set", 3);
        CV_Error(cv::Error::StsNoMem, "Failed to allocate 360960 bytes");
    };
    const auto otherError = [](int, char**) -> int { CV_Error(cv::Error::StsBadArg, "not memory"); };
    // Before the set-up the guard knows nothing of OpenCV's exceptions.
    EXPECT_THROW(runGuardedProgram(1, argv, allocationFails, "starting"), cv::Exception);

    prepareOpenCv();
    testing::internal::CaptureStderr();
    const int status = runGuardedProgram(1, argv, allocationFails, "starting");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Out of memory while developing frame set 3\n");
    EXPECT_EQ(status, kExitOutOfResources);
    EXPECT_THROW(runGuardedProgram(1, argv, otherError, "starting"), cv::Exception);
    setOutOfMemoryTest(nullptr);
}

} // namespace
